/*
 * Turns argv into Options, or into an exit code when the run ends here. The words are first edited
 * as plain strings, so that help requests become --help and unknown commands get a suggestion, and
 * then CLI11 parses them. Its subcommands are built from the command table, and all options write
 * into one shared Options object. Checks that span several options come last, once the parse has
 * filled that object.
 */
#include "host/qvcam/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "host/qvcam/CommandTable.h"
#include "host/qvcam/ExitCodes.h"

namespace qvcam {

namespace {

#ifndef QVCAM_VERSION
// Must be a string literal, because it is joined to "qvcam " at compile time.
#define QVCAM_VERSION "unknown"
#endif

constexpr char kCameraFooter[] =
    "Without --port, qvcam uses the camera named by QVCAM_PORT, else the one camera\n"
    "'qvcam ports' finds; --simulator uses a built-in simulator with sample pictures.\n";
constexpr char kExitFooter[] =
    "Exit codes: 0 success; 1 camera, transfer or file failure; 2 usage error;\n"
    "3 some pictures failed while others were done; 130/143 stopped by SIGINT/SIGTERM.";

// Used for the program itself and for each subcommand that chooses a camera. All are bound to the
// same fields, so --port works before or after the command word.
void addCameraOptions(CLI::App& app, Options& options) {
    app.add_option("--port", options.port,
                   "the camera: a simulator's port name, \\\\.\\usb-BBB-DDD or usb:BUS:DEV "
                   "for a camera on USB")
        ->check([](const std::string& port) {
            // A CLI11 check returns an empty string to accept the value and an error text to
            // refuse it.
            return port.empty() ? std::string("the port name is empty") : std::string();
        });
    app.add_flag("--simulator", options.simulator,
                 "use a built-in camera simulator with sample pictures");
}

void addCommonOptions(CLI::App& app, Options& options) {
    app.add_flag("-q,--quiet", options.quiet,
                 "failures only: no progress bar, no line per picture, no summary");
    app.add_flag("-v,--verbose", options.verbose,
                 "each step (open, list, each transfer, close) and its time on standard error");
}

// Every command the table lists, and help.
std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const Command& command : commands()) {
        names.emplace_back(command.name);
    }
    // The table has no entry for help, so it is added here to be recognised and suggested like the
    // others.
    names.emplace_back("help");
    return names;
}

bool isCommand(const std::string& word) {
    const std::vector<std::string> names = commandNames();
    return std::find(names.begin(), names.end(), word) != names.end();
}

// The index of the first word that is neither an option nor --port's value;
// words.size() when there is none.
std::size_t firstCommandWord(const std::vector<std::string>& words, std::size_t from) {
    // The value after --port is skipped so that it is not taken for the command: in "qvcam --port
    // usb:1:2 list" the result is 3. The form --port=usb:1:2 is a single word starting with a dash
    // and needs no skip.
    for (std::size_t i = from; i < words.size(); ++i) {
        if (words[i] == "--port") {
            ++i;
        } else if (words[i].empty() || words[i][0] != '-') {
            return i;
        }
    }
    return words.size();
}

void reportUnknownCommand(const std::string& word) {
    const std::vector<std::string> names = commandNames();
    std::string nearest = names.front();
    for (const std::string& command : names) {
        // The strict comparison keeps the earlier name on a tie. For "lsit" the nearest is "list"
        // at distance 1, and 1 * 2 <= 4, so it is suggested.
        if (editDistance(word, command) < editDistance(word, nearest)) {
            nearest = command;
        }
    }
    // A guess that shares less than half its letters with the word helps nobody.
    if (editDistance(word, nearest) * 2 <= std::max(word.size(), nearest.size())) {
        std::fprintf(stderr, "qvcam: unknown command '%s'; did you mean '%s'?\n", word.c_str(),
                     nearest.c_str());
    } else {
        std::fprintf(stderr, "qvcam: unknown command '%s'\n", word.c_str());
    }
    std::fprintf(stderr, "Run 'qvcam help' for the commands.\n");
}

// "help [COMMAND]" becomes "[COMMAND] --help"; false (its lines printed)
// when a command is not known.
bool rewriteHelp(std::vector<std::string>& words) {
    const std::size_t first = firstCommandWord(words, 1);
    // With no command word there is nothing to rewrite; the parser handles --help, --version or
    // the lack of a command.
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
    // After the erase, the words behind help have moved down by one, so the search for the topic
    // starts at first again. "qvcam help get" becomes "qvcam get" here and "qvcam get --help" at
    // the end.
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(first));
    const std::size_t topic = firstCommandWord(words, first);
    if (topic < words.size()) {
        if (!isCommand(words[topic])) {
            reportUnknownCommand(words[topic]);
            return false;
        }
        // "help help" drops the second word too, which leaves the program's own help.
        if (words[topic] == "help") {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(topic));
        }
    }
    words.push_back("--help");
    return true;
}

// CLI11's words for a usage error ("--output: 1 required TEXT missing")
// put as a person would; command is the command given, or empty.
std::string plainWords(const CLI::ParseError& error, const std::string& command) {
    // Each pattern must match the whole message, so the rewriting depends on CLI11's exact
    // wording; a message that fits no pattern is returned unchanged.
    const std::string what = error.what();
    std::smatch m;
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr &&
        std::regex_match(what, m, std::regex(R"((\S+) excludes (\S+))"))) {
        // NAME is how the positional picture names appear in the message, which would mean little
        // to a user.
        const std::string first = m[1] == "NAME" ? "picture names" : m[1].str();
        const std::string second = m[2] == "NAME" ? "picture names" : m[2].str();
        return "give " + first + " or " + second + ", not both";
    }
    if (std::regex_match(what, m, std::regex(R"((\S+): \d+ required \S+ missing)"))) {
        return m[1].str() + " needs a value";
    }
    if (std::regex_match(what, m, std::regex(R"((\S+): At Most 1 required but received \d+)"))) {
        return m[1].str() + " can be given only once";
    }
    if (std::regex_match(what, m,
                         std::regex(R"(The following arguments? (was|were) not expected: (.*))"))) {
        // Several unexpected words arrive in one list separated by spaces; only the first is
        // reported. A leading dash decides whether it is called an option or a word.
        const std::string word = m[2].str().substr(0, m[2].str().find(' '));
        if (!word.empty() && word[0] == '-') {
            return command.empty() ? "no option " + word : command + " has no option " + word;
        }
        return (command.empty() ? std::string("qvcam") : command) + " takes no word '" + word + "'";
    }
    if (std::regex_match(what, m, std::regex(R"((\S+): (\S+) not in \{(.*)\})"))) {
        std::string choices = m[3].str();
        std::replace(choices.begin(), choices.end(), ',', ' ');
        return m[1].str() + ": '" + m[2].str() + "' is not one of: " + choices;
    }
    if (what == "A subcommand is required") {
        return "give a command; 'qvcam help' lists them";
    }
    return what;
}

}  // namespace

std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j]: the distance between the first i letters of a and the first j of b.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty string, the distance is the length of the other: i deletions in the first
    // column, j insertions in the first row.
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Without this case a swap would cost two changes. For "lsit" and "list", at i = 3 and
            // j = 3 the letters cross over, so the value is d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);  // two letters swapped
            }
        }
    }
    return d[a.size()][b.size()];
}

Parsed parseCommandLine(int argc, char** argv) {
    // A copy, because rewriteHelp inserts and removes words.
    std::vector<std::string> words(argv, argv + argc);
    if (!rewriteHelp(words)) {
        return {std::nullopt, kExitUsage};
    }
    // A command that reaches no camera names the camera option it refuses
    // (the program's own --port would otherwise take it).
    if (const std::size_t first = firstCommandWord(words, 1); first < words.size()) {
        const Command* command = findCommand(words[first]);
        for (std::size_t i = first + 1; command != nullptr && !command->choosesCamera &&
                                        i < words.size();
             ++i) {
            // Cutting at the equals sign makes --port=X compare like --port; without one, find
            // returns npos and the whole word is kept.
            const std::string option = words[i].substr(0, words[i].find('='));
            if (option == "--port" || option == "--simulator") {
                std::fprintf(stderr,
                             "qvcam: %s has no option %s\nRun 'qvcam help %s' for the options.\n",
                             command->name, option.c_str(), command->name);
                return {std::nullopt, kExitUsage};
            }
        }
    }
    // The CLI11 options keep references to these fields, so the object is declared before app and
    // has to outlive the parse.
    Options options;
    CLI::App app(
        "qvcam: lists, downloads and deletes the pictures on a camera, through the "
        "camera driver",
        "qvcam");
    app.footer(std::string(kCameraFooter) + kExitFooter);
    app.require_subcommand(1);
    app.set_version_flag("--version", "qvcam " QVCAM_VERSION, "print the version and exit");
    addCameraOptions(app, options);
    addCommonOptions(app, options);

    // Pairs each subcommand with its table entry, so that after the parse, or after an error in
    // it, the command given can be found through parsed().
    std::vector<std::pair<CLI::App*, const Command*>> defined;
    for (const Command& command : commands()) {
        CLI::App* sub = app.add_subcommand(command.name);
        command.define(*sub, options);
        defined.emplace_back(sub, &command);
    }
    // Registered so that the help lists it; a command line whose command is help has already been
    // turned into --help by rewriteHelp.
    CLI::App* help = app.add_subcommand("help", "the help of qvcam, or of one command");
    help->add_option("COMMAND", options.command, "the command to explain");
    // Runs after define, so these shared options follow the command's own in its help.
    for (const auto& [sub, command] : defined) {
        if (command->choosesCamera) {
            addCameraOptions(*sub, options);
        }
        addCommonOptions(*sub, options);
        sub->footer(command->choosesCamera ? std::string(kCameraFooter) + kExitFooter
                                           : std::string(kExitFooter));
    }

    std::vector<char*> pointers;
    // The pointers refer to the strings' own storage, so words must not change from here until the
    // parse is over.
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    // The version and help requests derive from ParseError in CLI11, so they have to be caught
    // before it, or they would be reported as usage errors. For them app.exit prints the text and
    // returns 0.
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForVersion& version) {
        return {std::nullopt, app.exit(version)};
    } catch (const CLI::CallForHelp& help) {
        return {std::nullopt, app.exit(help)};
    } catch (const CLI::CallForAllHelp& help) {
        return {std::nullopt, app.exit(help)};
    } catch (const CLI::ParseError& error) {
        std::string command;
        for (const auto& [sub, entry] : defined) {
            if (sub->parsed()) {
                command = entry->name;
            }
        }
        // Points to the help of the command that was being parsed, or to the general help if none
        // was reached.
        const std::string help = command.empty() ? "qvcam help" : "qvcam help " + command;
        std::fprintf(stderr, "qvcam: %s\nRun '%s' for the options.\n",
                     plainWords(error, command).c_str(), help.c_str());
        return {std::nullopt, kExitUsage};
    }
    const Command* chosen = nullptr;
    for (const auto& [sub, command] : defined) {
        if (sub->parsed()) {
            chosen = command;
            options.command = command->name;
        }
    }
    // Checked after the parse because the two can be given at different levels, as in "qvcam
    // --simulator list --port X".
    if (options.simulator && !options.port.empty()) {
        std::fprintf(stderr, "qvcam: --port and --simulator each name a camera; give one\n");
        return {std::nullopt, kExitUsage};
    }
    options.format = options.formatName == "bmp" ? TransferFormat::Bmp : TransferFormat::Jpeg;
    const bool selects = chosen != nullptr && chosen->selects;
    const bool bounded = !options.since.empty() || !options.until.empty() || options.newOnly;
    // A command that works on a selection must be told which pictures, so a bare "qvcam delete"
    // ends here instead of running with no selection. A date bound or --new counts as a selection.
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
