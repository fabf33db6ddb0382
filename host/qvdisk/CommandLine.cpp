/*
 * Turns argv into Options or an exit code. A scan for help comes first; then a CLI11 app is built
 * with one subcommand per entry of commands(), and each entry's define is handed the Options to be
 * filled. After the parse, the entry whose subcommand was seen has its name recorded and its check
 * run. A usage error prints the reason, if there is one, and the usage, and ends the run with code
 * 2.
 */
#include "host/qvdisk/CommandLine.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/qvdisk/CommandTable.h"

namespace qvdisk {

namespace {

constexpr char kUsage[] =
    "usage: qvdisk [-d IMAGE] [-q] inquiry | capacity | read LBA COUNT -o FILE |\n"
    "              write LBA -i FILE | verify |\n"
    "              serve [--unix PATH | --tcp ADDR:PORT] [--read-only]\n"
    "                    [--export-name NAME] [--listen-any]\n";

// What --help adds to the usage; the man page is made from it.
constexpr char kHelp[] =
    "\n"
    "qvdisk: serves a disk image through the disk port driver QVDSKPD on the\n"
    "Windows 98 stand-in.\n"
    "\n"
    "Options:\n"
    "  -d IMAGE              the disk image; without it a sample image is made for\n"
    "                        the run in the temporary directory\n"
    "  -q                    no progress bar\n"
    "  -h, --help            print this help and exit\n"
    "\n"
    "Commands:\n"
    "  inquiry               the device's identity\n"
    "  capacity              its size\n"
    "  read LBA COUNT -o FILE\n"
    "                        COUNT blocks from LBA into FILE\n"
    "  write LBA -i FILE     FILE (a regular file of whole blocks) to the disk from\n"
    "                        LBA; nothing is written unless all of it fits\n"
    "  verify                reads the whole disk through the driver and compares it\n"
    "                        with the image\n"
    "  serve                 the disk as an NBD export until SIGINT or SIGTERM\n"
    "\n"
    "Serve options:\n"
    "  --unix PATH           listen on a Unix socket\n"
    "  --tcp ADDR:PORT       listen on TCP (127.0.0.1:10809 by default)\n"
    "  --listen-any          allow an address that is not a loopback one\n"
    "  --read-only           refuse writes\n"
    "  --export-name NAME    the export's name (qvdisk)\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n";

int help() {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    // stdout is buffered, so a failed write may show only at the flush; its result therefore
    // decides the exit code.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Help is asked for before the command: -h or --help among the words ahead
// of it (-d takes the word after it).
bool asksForHelp(const std::vector<std::string>& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        // The word after -d is skipped unread: in `-d --help inquiry` the image is named --help,
        // and the scan goes on to inquiry and returns false.
        if (words[i] == "-d" && i + 1 < words.size()) {
            ++i;
        } else if (words[i] == "-h" || words[i] == "--help") {
            return true;
        } else if (words[i] != "-q") {
            // The command, or an unknown option, ends the scan, so `read --help` is left to the
            // parser, which has no help flag of its own.
            return false;
        }
    }
    return false;
}

}  // namespace

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::optional<std::uint32_t> parseNumber(const std::string& text) {
    // 4294967295 and 0xFFFFFFFF, the largest value in decimal and in hexadecimal, both just fit in
    // ten characters.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be a number: `12x` leaves end at the x and fails. 4294967296 also has
    // ten characters, so only the value test stops it.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

Parsed parseCommandLine(int argc, char** argv) {
    std::vector<std::string> words(argv, argv + argc);
    if (asksForHelp(words)) {
        return {std::nullopt, help()};
    }
    Options options;
    std::string image;
    CLI::App app("qvdisk", "qvdisk");
    // Called without a name, this removes CLI11's built-in help flag, so that the help is worded
    // here alone.
    app.set_help_flag();
    app.require_subcommand(1);
    // With TakeLast a repeated -d is no error; the last one wins.
    CLI::Option* imageOption =
        app.add_option("-d", image)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-q", options.quiet)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Pairs each subcommand with its table entry, to get from the parsed one back to its check and
    // name.
    std::vector<std::pair<CLI::App*, const Command*>> defined;
    for (const Command& command : commands()) {
        CLI::App* sub = app.add_subcommand(command.name);
        // -d and -q may also come after the command.
        sub->fallthrough();
        sub->set_help_flag();
        command.define(*sub, options);
        defined.emplace_back(sub, &command);
    }
    std::vector<char*> pointers;
    // The parser wants argv-style pointers; these point into words, which must not change until
    // the parse is over.
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    std::vector<std::string> unexpected;
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ExtrasError&) {
        // Words nothing took; the command may name them.
        unexpected = app.remaining(true);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "qvdisk: %s\n", error.what());
        return {std::nullopt, usage()};
    }
    // options.image is set only when -d was given, as an unset one asks for a sample image.
    if (imageOption->count() > 0) {
        options.image = image;
    }
    // require_subcommand(1) lets exactly one command through, so the part after the continue runs
    // for one entry.
    for (const auto& [sub, command] : defined) {
        if (!sub->parsed()) {
            continue;
        }
        options.command = command->name;
        if (command->check == nullptr && !unexpected.empty()) {
            std::fprintf(stderr, "qvdisk: %s: unexpected %s\n", command->name,
                         unexpected.front().c_str());
            return {std::nullopt, usage()};
        }
        if (command->check != nullptr && !command->check(*sub, options, unexpected)) {
            return {std::nullopt, usage()};
        }
    }
    return {std::move(options), 0};
}

}  // namespace qvdisk
