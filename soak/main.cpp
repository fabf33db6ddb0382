// qvsoak: many applications on one camera while processes die under them.
//
//   qvsoak [--processes N] [--pictures N] [--rounds N] [--kills N] [--seed N]
//          [--module PATH] [--stall-seconds N] [--separate-namespaces]
//
// Prints the run's figures; the exit status is 0 only when every figure
// meets its target. The application processes are this program again:
//
//   qvsoak application --module PATH --port NAME --expect DIR --rounds N
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <exception>
#include <string>

#include "host/wiahost/DriverModule.h"
#include "soak/Application.h"
#include "soak/Conductor.h"

namespace {

std::string thisProgram() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "qvsoak";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "Soak: applications fetch every picture of a simulated camera over and over "
        "while a chaos loop kills them in the middle of transfers");
    soak::SoakOptions options;
    options.modulePath = wiahost::DriverModule::defaultPath();
    app.add_option("--processes", options.processes, "application processes at a time")
        ->check(CLI::Range(1, 64));
    app.add_option("--pictures", options.pictures, "pictures on the camera")
        ->check(CLI::Range(1, 999));
    app.add_option("--rounds", options.rounds, "times each process fetches every picture")
        ->check(CLI::Range(1, 100000));
    app.add_option("--kills", options.kills, "processes killed while fetching a picture")
        ->check(CLI::Range(0, 100000));
    app.add_option("--seed", options.seed, "seed of the victims' choice (0: from the clock)");
    app.add_option("--module", options.modulePath, "the camera driver module");
    app.add_option("--stall-seconds", options.stallSeconds,
                   "end the run when no process makes progress this long")
        ->check(CLI::Range(1, 3600));
    app.add_flag("--separate-namespaces", options.separateNamespaces,
                 "each process in a named-object namespace of its own (no shared camera lock)");

    soak::ApplicationOptions application;
    CLI::App* worker = app.add_subcommand("application", "one application process (internal)");
    worker->add_option("--module", application.modulePath)->required();
    worker->add_option("--port", application.portName)->required();
    worker->add_option("--expect", application.pictureDir)->required();
    worker->add_option("--rounds", application.rounds)->required();
    CLI11_PARSE(app, argc, argv);

    if (worker->parsed()) {
        return soak::runApplication(application);
    }
    options.program = thisProgram();
    try {
        const soak::Figures figures = soak::runSoak(options, stdout);
        const bool met = soak::report(figures, stdout);
        std::printf("%s\n",
                    met ? "soak: every figure met its target" : "soak: a figure missed its target");
        return met ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qvsoak: %s\n", error.what());
        return 2;
    }
}
