/*
 * Turns the program's arguments into an Options value, or into an exit code once help, version or
 * error text has been printed. The words are copied and first go through rewriteHelp, which
 * settles unknown commands and the "help" form; CLI11 then parses what is left. The add... helpers
 * bind options of the app and its subcommands to fields of one shared Options object, so a field
 * means the same wherever its option was written. Rules that span several options are checked
 * after the parse, on those fields. No camera is opened here and QVCAM_PORT is not read.
 */
#include "host/qvcam/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/qvcam/Outcome.h"

namespace qvcam {

namespace {

#ifndef QVCAM_VERSION
// Must be a string literal: the version flag joins it to "qvcam " by literal concatenation.
#define QVCAM_VERSION "unknown"
#endif

constexpr char kFooter[] =
    "Without --port, qvcam uses the camera named by QVCAM_PORT, else the one camera\n"
    "'qvcam ports' finds; --simulator uses a built-in simulator with sample pictures.\n"
    "Exit codes: 0 success; 1 camera, transfer or file failure; 2 usage error;\n"
    "3 some pictures failed while others were done; 130/143 stopped by SIGINT/SIGTERM.";

// Called for the app and again for its subcommands with the same fields, so "qvcam --port X list"
// and "qvcam list --port X" both set options.port.
void addCommonOptions(CLI::App& app, Options& options) {
    app.add_option("--port", options.port,
                   "the camera: a simulator's port name, \\\\.\\usb-BBB-DDD or usb:BUS:DEV "
                   "for a camera on USB")
        ->check([](const std::string& port) {
            // A CLI11 check answers with the error text, or an empty string to accept. An empty
            // port has to be refused here because later code reads an empty options.port as "not
            // given".
            return port.empty() ? std::string("the port name is empty") : std::string();
        });
    app.add_flag("--simulator", options.simulator,
                 "use a built-in camera simulator with sample pictures");
    app.add_flag("-q,--quiet", options.quiet,
                 "failures only: no progress bar, no line per picture, no summary");
    app.add_flag("-v,--verbose", options.verbose,
                 "each step (open, list, each transfer, close) and its time on standard error");
}

// verb completes the help sentence, as in "the pictures to download". Names are stored as typed;
// positions, ranges and patterns are not resolved here.
void addSelection(CLI::App& command, Options& options, const char* verb) {
    auto* names = command.add_option(
        "NAME", options.names,
        std::string("the pictures to ") + verb +
            ": item names as `qvcam list` shows them, positions in that list (3, 2-5,8) or "
            "shell patterns (IMG0001*), without letter case");
    auto* all =
        command.add_flag("-a,--all", options.all, std::string("every picture on the camera"));
    // Giving both names and --all becomes a parse error, which ends as a usage error.
    all->excludes(names);
}

// Must agree with the subcommands registered in parseCommandLine: rewriteHelp refuses a first word
// missing from this list before CLI11 sees it. The order matters a little too, as the earliest
// entry wins when two are equally near a mistyped word.
constexpr const char* kCommands[] = {"ports",  "list",  "info",    "get", "thumbs",
                                     "delete", "mount", "unmount", "help"};

bool isCommand(const std::string& word) {
    return std::any_of(std::begin(kCommands), std::end(kCommands),
                       [&](const char* command) { return word == command; });
}

// The index of the first word that is neither an option nor --port's value;
// words.size() when there is none.
std::size_t firstCommandWord(const std::vector<std::string>& words, std::size_t from) {
    // Callers looking for the command pass 1 as from, to step over the program's name. For
    // {"qvcam", "--port", "usb:1:2", "list"} the result is 3.
    for (std::size_t i = from; i < words.size(); ++i) {
        // The extra step passes over the value, which could otherwise be taken for a command.
        // "--port=X" is one word and falls under the '-' test instead. A "--port" that comes last
        // ends the loop, and CLI11 reports the missing value.
        if (words[i] == "--port") {
            // An empty word counts as a command word, so it is reported as unknown and not
            // silently passed over.
            ++i;
        } else if (words[i].empty() || words[i][0] != '-') {
            return i;
        }
    }
    return words.size();
}

void reportUnknownCommand(const std::string& word) {
    const char* nearest = kCommands[0];
    for (const char* command : kCommands) {
        // Strictly less, so a tie keeps the earlier command.
        if (editDistance(word, command) < editDistance(word, nearest)) {
            nearest = command;
        }
    }
    // A guess that shares less than half its letters with the word helps nobody.
    if (editDistance(word, nearest) * 2 <= std::max(word.size(), std::strlen(nearest))) {
        std::fprintf(stderr, "qvcam: unknown command '%s'; did you mean '%s'?\n", word.c_str(),
                     nearest);
    } else {
        std::fprintf(stderr, "qvcam: unknown command '%s'\n", word.c_str());
    }
    std::fprintf(stderr, "Run 'qvcam help' for the commands.\n");
}

// "help [COMMAND]" becomes "[COMMAND] --help"; false (its lines printed)
// when a command is not known.
bool rewriteHelp(std::vector<std::string>& words) {
    const std::size_t first = firstCommandWord(words, 1);
    // Options alone, such as --version, or no words at all: CLI11 decides what they mean.
    if (first == words.size()) {
        return true;
    }
    if (!isCommand(words[first])) {
        reportUnknownCommand(words[first]);
        return false;
    }
    if (words[first] != "help") {
        return true;
    }
    // Erasing "help" moves the following word into its place, so the search for the topic starts
    // at the same index. {"qvcam", "help", "get"} becomes {"qvcam", "get", "--help"}.
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(first));
    const std::size_t topic = firstCommandWord(words, first);
    if (topic < words.size()) {
        if (!isCommand(words[topic])) {
            reportUnknownCommand(words[topic]);
            return false;
        }
        // "help help" drops both words and so shows the general help.
        if (words[topic] == "help") {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(topic));
        }
    }
    // At the end, the flag comes after the topic and is read by that subcommand; without a topic
    // it belongs to the app.
    words.push_back("--help");
    return true;
}

// Additions to the selection: capture date bounds.
void addDateBounds(CLI::App& command, Options& options) {
    // Both bounds stay text here, and an empty string means no bound.
    command.add_option("--since", options.since,
                       "only pictures taken on or after this local date: YYYY-MM-DD or "
                       "'YYYY-MM-DD HH:MM[:SS]'; pictures without a date are left out");
    command.add_option("--until", options.until,
                       "only pictures taken on or before this local date (a day or minute "
                       "given counts whole); pictures without a date are left out");
}

// Per-picture results as one JSON document on standard output.
void addResults(CLI::App& command, Options& options) {
    command.add_flag("--json", options.json,
                     "print one JSON document: {\"command\", \"pictures\": [{\"name\", "
                     "\"file\" (or null), \"bytes\", \"outcome\" (done, skipped, failed, kept), "
                     "\"message\"}], \"totals\": {\"done\", \"skipped\", \"failed\", "
                     "\"kept\", \"bytes\", \"seconds\"}}");
}

// --new also counts as a selection in parseCommandLine, while --delete does not: "get --new
// --delete" is accepted, "get --delete" alone is refused.
void addRepeatDownloads(CLI::App& get, Options& options) {
    get.add_flag("--new", options.newOnly,
                 "only pictures no earlier get brought into this folder (recognised by size "
                 "and capture date in the folder's .qvcam-fetched, also after the camera "
                 "renumbered them)");
    get.add_flag("--delete", options.deleteAfter,
                 "move: delete each picture on the camera once its file is complete and on "
                 "disk, if it is still the picture listed; the last first");
}

}  // namespace

// Counts insertions, deletions, changes and swaps of neighbouring letters, each as 1, by filling a
// table row by row. Letter case counts as a difference. The result is the last cell.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j]: the distance between the first i letters of a and the first j of b.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty word the distance is the other word's length; these edges start the table
    // and cover empty input.
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // In order: drop a letter of a, add a letter of b, or change one into the other, which
            // is free when they match.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // For "lsit" and "list" at i = j = 3, "si" mirrors "is", so the cell becomes d[1][1] +
            // 1 = 1; without this case it would be 2. The guards keep the i - 2 and j - 2 indexes
            // in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);  // two letters swapped
            }
        }
    }
    return d[a.size()][b.size()];
}

// Returns filled options with kExitOk, or no options and the code the process should exit with,
// its message already printed.
Parsed parseCommandLine(int argc, char** argv) {
    std::vector<std::string> words(argv, argv + argc);
    if (!rewriteHelp(words)) {
        return {std::nullopt, kExitUsage};
    }
    // CLI11 keeps references to these fields and writes through them during the parse, so the
    // object must stay in place until then.
    Options options;
    CLI::App app(
        "qvcam: lists, downloads and deletes the pictures on a camera, through the "
        "camera driver",
        "qvcam");
    app.footer(kFooter);
    // Exactly one command is needed; none is a parse error.
    app.require_subcommand(1);
    app.set_version_flag("--version", "qvcam " QVCAM_VERSION, "print the version and exit");
    addCommonOptions(app, options);

    CLI::App* ports = app.add_subcommand(
        "ports", "the cameras within reach: simulators, and USB cameras the driver can drive");
    ports->add_flag("--json", options.json, "print a stable JSON document instead of a table");

    CLI::App* list = app.add_subcommand(
        "list",
        "the pictures: item name, size on the camera, width x height, capture date, format");
    list->add_flag("--json", options.json, "print a stable JSON document instead of a table");

    CLI::App* info = app.add_subcommand(
        "info",
        "the camera's name, firmware version, pictures taken and remaining, events and commands");
    info->add_flag("--json", options.json, "print a stable JSON document instead of text");

    CLI::App* get = app.add_subcommand(
        "get",
        "downloads pictures, written under a temporary name and renamed when complete; "
        "each file gets the capture date as its modification time");
    addSelection(*get, options, "download");
    get->add_option("-o,--output", options.outDir,
                    "folder to write into (made when the first file goes in)")
        ->capture_default_str();
    // The check limits formatName to these two words, so the later conversion needs to test for
    // "bmp" alone.
    get->add_option("--format", options.formatName,
                    "jpeg: the camera's own bytes; bmp: the driver's conversion, written as a "
                    "24-bit BMP file")
        ->check(CLI::IsMember({"jpeg", "bmp"}))
        ->capture_default_str();
    get->add_flag("--skip-existing", options.skipExisting,
                  "leave pictures whose file is already there: the right size and the capture "
                  "date as its modification time (or, for a picture without a date, the same "
                  "bytes)");
    get->add_flag("--force", options.force,
                  "replace a file that holds something else; without it such a picture fails "
                  "and the file is kept");
    get->add_option("--name", options.pattern,
                    "file name pattern: %Y %y %m %d %H %M %S of the capture date, %n the item "
                    "name, %c a counter of this run's pictures from 1 (%4c: 0001), %e the "
                    "extension, %% a percent sign; a / makes folders; .jpg or .bmp is added "
                    "unless %e is used")
        ->capture_default_str();

    CLI::App* thumbs = app.add_subcommand(
        "thumbs", "each picture's thumbnail as a PNG file, and an index.html contact sheet");
    addSelection(*thumbs, options, "show");
    thumbs->add_option("-o,--output", options.outDir, "folder to write into (made if missing)")
        ->capture_default_str();

    CLI::App* remove = app.add_subcommand(
        "delete", "deletes pictures; protected pictures are reported by name and left");
    addSelection(*remove, options, "delete");
    remove->add_flag("-y,--yes", options.yes, "do not ask before deleting every picture");

    // The date bounds and per-picture results belong to the commands that take a selection; ports,
    // list and info register their own --json on the same field.
    for (CLI::App* command : {get, thumbs, remove}) {
        addDateBounds(*command, options);
        addResults(*command, options);
    }
    addRepeatDownloads(*get, options);

    CLI::App* mount = app.add_subcommand(
        "mount", "the camera's pictures as a folder every program can read, until unmounted");
    mount->add_option("DIR", options.mountDir, "an empty folder to mount at")->required();
    mount->add_flag("--foreground", options.foreground, "serve the folder from this process");
    mount->add_flag("--allow-delete", options.allowDelete,
                    "rm of a picture file deletes the picture on the camera");
    CLI::App* unmount = app.add_subcommand("unmount", "ends a mount made by qvcam mount");
    unmount->add_option("DIR", options.mountDir, "the mounted folder")->required();
    // Registered so that the general help lists it. A leading "help" has already been rewritten to
    // --help, so it is left out of the loops over the other commands.
    CLI::App* help = app.add_subcommand("help", "the help of qvcam, or of one command");
    help->add_option("COMMAND", options.command, "the command to explain");

    for (CLI::App* command : {ports, list, info, get, thumbs, remove, mount, unmount}) {
        addCommonOptions(*command, options);
        command->footer(kFooter);
    }

    // The parser gets the rewritten words, not argv. The pointers lead into the strings of words,
    // which must not change before the parse is over.
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForVersion& version) {
        return {std::nullopt, app.exit(version)};
    } catch (const CLI::CallForHelp& help) {
        return {std::nullopt, app.exit(help)};
    } catch (const CLI::CallForAllHelp& help) {
        return {std::nullopt, app.exit(help)};
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "qvcam: %s\nRun 'qvcam --help' or 'qvcam COMMAND --help'.\n",
                     error.what());
        // CLI11 has its own error codes; this one keeps to the exit codes promised in the footer.
        return {std::nullopt, kExitUsage};
    }
    // One command was parsed, and its name tells the caller what to run.
    for (CLI::App* command : {ports, list, info, get, thumbs, remove, mount, unmount}) {
        if (command->parsed()) {
            options.command = command->get_name();
        }
    }
    // Tested on the shared fields, so the clash is also found when one option stands before the
    // command and the other after it.
    if (options.simulator && !options.port.empty()) {
        std::fprintf(stderr, "qvcam: --port and --simulator each name a camera; give one\n");
        return {std::nullopt, kExitUsage};
    }
    options.format = options.formatName == "bmp" ? TransferFormat::Bmp : TransferFormat::Jpeg;
    const bool selects =
        options.command == "get" || options.command == "thumbs" || options.command == "delete";
    // A bound or --new narrows the pictures by itself, so "delete --until 2001-07-12" needs no
    // names. A bare "get", "thumbs" or "delete" is refused; working on the whole camera has to be
    // asked for with --all.
    const bool bounded = !options.since.empty() || !options.until.empty() || options.newOnly;
    if (selects && options.names.empty() && !options.all && !bounded) {
        std::fprintf(stderr,
                     "qvcam: %s: give picture names, numbers or patterns, --since/--until, or "
                     "--all\n",
                     options.command.c_str());
        return {std::nullopt, kExitUsage};
    }
    return {std::move(options), kExitOk};
}

}  // namespace qvcam
