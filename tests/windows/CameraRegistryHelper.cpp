// One process of the camera lock and registry tests: it registers cameras
// and takes their locks as a driver's protocol objects do, reports each step
// on standard output and waits for commands on standard input.
//   camera_registry_helper hold PORT      register PORT, lock it, "held";
//                                         "release" unlocks ("released")
//   camera_registry_helper lock PORT      register PORT, wait for its lock,
//                                         "locked after N ms"
//   camera_registry_helper fill PREFIX N  register PREFIX1..N: "registered K"
//                                         each, or "full at K"
// Every mode then waits for the end of its input (or "exit") and ends,
// giving back what it registered.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/CameraHandleRegistry.h"
#include "protocol/CameraLock.h"
#include "protocol/PtpCommErrors.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The next command, or "exit" at the end of input.
std::string command() {
    char line[64] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return "exit";
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    return line;
}

void waitForExit() {
    while (command() != "exit") {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: camera_registry_helper hold|lock|fill PORT [N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const WideString port(argv[2]);
    std::vector<WideString> registered;
    try {
        if (mode == "hold" || mode == "lock") {
            CameraHandleRegistry::registerCamera(port);
            registered.push_back(port);
            const DWORD start = GetTickCount();
            auto lock = std::make_unique<CameraLock>(port);
            if (mode == "hold") {
                say("held");
                for (std::string next = command(); next != "exit"; next = command()) {
                    if (next == "release" && lock != nullptr) {
                        lock.reset();
                        say("released");
                    }
                }
            } else {
                say("locked after " + std::to_string(GetTickCount() - start) + " ms");
                waitForExit();
            }
        } else if (mode == "fill" && argc == 4) {
            const int count = std::atoi(argv[3]);
            for (int i = 1; i <= count; ++i) {
                const WideString name((std::string(argv[2]) + std::to_string(i)).c_str());
                try {
                    CameraHandleRegistry::registerCamera(name);
                    registered.push_back(name);
                    say("registered " + std::to_string(i));
                } catch (_PTPCommErrors error) {
                    say("full at " + std::to_string(i) + " (error " + std::to_string(error) + ")");
                    break;
                }
            }
            waitForExit();
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
    } catch (_PTPCommErrors error) {
        say("error " + std::to_string(error));
        return 1;
    }
    for (const WideString& name : registered) {
        CameraHandleRegistry::unregisterCamera(name);
    }
    return 0;
}
