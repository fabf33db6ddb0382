// qvcam's commands, a line each: its name, the function that gives it its
// options and help, and how it runs. The command line and main learn all
// they know of a command here; adding one is a file in commands/ and a line
// of the table.
#pragma once

#include <span>
#include <string_view>

#include "host/qvcam/CommandLine.h"
#include "host/qvcam/camera/CameraConnection.h"

namespace CLI {
class App;
}

namespace qvcam {

struct Command {
    const char* name;
    // Gives the command its description and its own options (the options
    // of every command are added after them).
    void (*define)(CLI::App& command, Options& options);
    // A command that needs no camera session runs this (ports, mount,
    // unmount); null for those that work on the camera.
    int (*runAlone)(const Options& options);
    // Checks that need no camera, made before one is looked for; may be null.
    void (*prepare)(const Options& options);
    int (*run)(const Options& options, CameraConnection& camera);
    // Works on pictures that must be named, bounded or --all.
    bool selects = false;
    // Takes SIGINT and SIGTERM through qvcam's own handlers; a mount forks
    // its serving process, which must start single-threaded, and takes its
    // signals through libfuse.
    bool takesStopSignals = true;
    // Takes --port and --simulator: it reaches a camera (not ports, unmount).
    bool choosesCamera = true;
};

// In the order help lists them.
std::span<const Command> commands();
// nullptr for a name no command has.
const Command* findCommand(std::string_view name);

}  // namespace qvcam
