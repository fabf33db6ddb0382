// qvcamsim: serves a simulated camera until SIGINT or SIGTERM.
//   qvcamsim [--port NAME] [--folder DIR] [--pace] [--pictures N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "sim/camera/CameraSimulator.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: qvcamsim [--port NAME] [--folder DIR] [--pace] [--pictures N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qvsim::SimulatorOptions options;
    std::string folder;
    int count = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            options.portName = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            folder = argv[++i];
        } else if (arg == "--pictures" && hasValue) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 1000) {
                return usage();
            }
            count = static_cast<int>(value);
        } else if (arg == "--pace") {
            options.paceFullSpeed = true;
        } else {
            return usage();
        }
    }

    // Signals are taken by sigwait below, not by handlers.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        options.pictures =
            folder.empty() ? qvsim::makeSamplePictures(count) : qvsim::loadPictures(folder);
        qvsim::CameraSimulator simulator(std::move(options));
        std::printf("%s\n", simulator.portName().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        const auto violations = simulator.violations();
        if (violations != 0) {
            std::fprintf(stderr, "qvcamsim: %u protocol violations\n", violations);
            for (const auto& line : simulator.violationLog()) {
                std::fprintf(stderr, "  %s\n", line.c_str());
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qvcamsim: %s\n", error.what());
        return 1;
    }
    return 0;
}
