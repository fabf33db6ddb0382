// qvdisk's commands, a line each: its name, the function that gives it its
// words, and how it runs on the started driver. Adding one is a file in
// commands/ and a line of the table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/qvdisk/CommandLine.h"
#include "host/qvdisk/DiskHost.h"

namespace CLI {
class App;
}

namespace qvdisk {

struct Command {
    const char* name;
    // Gives the command its words (positionals and options).
    void (*define)(CLI::App& command, Options& options);
    // After parsing, with the words no option or positional took: false
    // when the words do not make the command (any line of why on standard
    // error; the usage follows). Null: a command that takes no stray word.
    bool (*check)(CLI::App& command, Options& options, const std::vector<std::string>& unexpected);
    // Before the driver is started: what must hold before anything runs.
    // May be null; throws on failure.
    void (*prepare)(Options& options);
    int (*run)(DiskHost& host, const Options& options);
    // Whether the run may write the image (it is locked for it alone);
    // null: the command only reads it.
    bool (*writes)(const Options& options);
};

// In the order the usage lists them.
std::span<const Command> commands();
const Command* findCommand(std::string_view name);

}  // namespace qvdisk
