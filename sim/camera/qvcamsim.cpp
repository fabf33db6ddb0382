// qvcamsim: serves a simulated camera until SIGINT or SIGTERM.
//   qvcamsim [--port NAME] [--folder DIR] [--pace] [--pictures N] [--silent-after N]
//            [--stall PICTURE:AFTER:MS] [--cancel-drops-data]
//            [--tcp HOST:PORT [--listen-any]]
// --silent-after N: answers N request frames, then reads frames without
// answering (a camera unplugged part way) until SIGUSR1 makes it answer again.
// --cancel-drops-data: a host's cancel drops the bulk data still to go on its
// connection, instead of leaving it on the one endpoint for the next reader.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/camera/CameraSimulator.h"

namespace {

constexpr char kUsage[] =
    "usage: qvcamsim [--port NAME] [--folder DIR] [--pace] [--pictures N] "
    "[--silent-after N] [--stall PICTURE:AFTER:MS] [--cancel-drops-data] "
    "[--tcp HOST:PORT [--listen-any]]\n";

// What --help adds to the usage; the man page is made from it.
constexpr char kHelp[] =
    "\n"
    "qvcamsim: serves a simulated camera until SIGINT or SIGTERM. It prints its\n"
    "port name, which qvcam takes with --port.\n"
    "\n"
    "Options:\n"
    "  --port NAME           the port name to serve on (at most 15 characters;\n"
    "                        a unique one is made up otherwise)\n"
    "  --folder DIR          the JPEG pictures of DIR instead of sample pictures\n"
    "  --pictures N          how many sample pictures (4; at most 1000)\n"
    "  --pace                send bulk data at a full-speed USB camera's pace\n"
    "                        (1,216,000 bytes per second)\n"
    "  --silent-after N      answer N request frames, then none (an unplugged\n"
    "                        camera) until SIGUSR1\n"
    "  --stall PICTURE:AFTER:MS\n"
    "                        picture number PICTURE (from 1) pauses MS\n"
    "                        milliseconds after AFTER bytes of its data each\n"
    "                        time it is sent, then sends the rest\n"
    "  --cancel-drops-data   a host's cancel drops the bulk data still to go on\n"
    "                        its connection (by default, as on a USB device, the\n"
    "                        bytes stay and the next program to read gets them)\n"
    "  --tcp HOST:PORT       serve the same bus on a TCP listener too, for a\n"
    "                        driver under Wine; its address is printed on a\n"
    "                        second line (port 0 picks a free one). HOST must be\n"
    "                        a loopback address: the bus has no authentication\n"
    "  --listen-any          allow any HOST with --tcp\n"
    "  -h, --help            print this help and exit\n";

// Gives main its exit status for a bad command line, 2, which keeps it apart from the 1 of a
// failure while running.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int help() {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    // The text may sit in the buffer until now, so a full disk or a closed output shows up only in
    // the flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// A whole decimal number from 0 to limit.
std::optional<long> number(const char* text, long limit) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // An empty text leaves end at text, and "12x" leaves it at the x; both are refused, as is a
    // value too large for long.
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > limit) {
        return std::nullopt;
    }
    return value;
}

// PICTURE:AFTER:MS of --stall: a picture from 1, then a pause.
std::optional<std::pair<std::size_t, qvsim::PictureHostility>> stall(const std::string& text) {
    // "2:4096:500" has its colons at 1 and 6, which gives picture 2, after 4096 and 500 ms,
    // returned with index 1. Should the first colon be missing, second takes over npos, so one
    // test covers both.
    const auto first = text.find(':');
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) {
        return std::nullopt;
    }
    const auto picture = number(text.substr(0, first).c_str(), 1000);
    const auto after = number(text.substr(first + 1, second - first - 1).c_str(), 0xFFFFFFFFL);
    // The last field runs to the end of the text, so a third colon ends up in it and number
    // refuses it. The limit is one hour.
    const auto ms = number(text.substr(second + 1).c_str(), 3600000);
    // Picture 0 has to be refused here, because the subtraction below would turn it into a huge
    // index.
    if (!picture || *picture == 0 || !after || !ms) {
        return std::nullopt;
    }
    qvsim::PictureHostility hostility;
    hostility.stallAfter = static_cast<std::uint32_t>(*after);
    hostility.stallMillis = static_cast<std::uint32_t>(*ms);
    return std::make_pair(static_cast<std::size_t>(*picture - 1), hostility);
}

}  // namespace

// Returns 0 after a stop signal, even when protocol violations were reported, 1 when an exception
// ended the run, and 2 for a bad command line or a --stall picture that does not exist.
int main(int argc, char** argv) {
    qvsim::SimulatorOptions options;
    std::string folder;
    int count = 4;
    std::optional<std::uint32_t> silentAfter;
    // Kept until the simulator exists, since only then can a picture number be checked against the
    // pictures there are.
    std::vector<std::pair<std::size_t, qvsim::PictureHostility>> stalls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value matches no branch below and ends in usage(). The argument
        // after such an option is taken as its value even if it begins with dashes.
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            options.portName = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            folder = argv[++i];
        } else if (arg == "--pictures" && hasValue) {
            const auto value = number(argv[++i], 1000);
            if (!value) {
                return usage();
            }
            count = static_cast<int>(*value);
        } else if (arg == "--silent-after" && hasValue) {
            const auto value = number(argv[++i], 0xFFFFFFFFL);
            if (!value) {
                return usage();
            }
            silentAfter = static_cast<std::uint32_t>(*value);
        } else if (arg == "--stall" && hasValue) {
            const auto value = stall(argv[++i]);
            if (!value) {
                return usage();
            }
            stalls.push_back(*value);
        } else if (arg == "--tcp" && hasValue) {
            options.tcpAddress = argv[++i];
        } else if (arg == "--listen-any") {
            // Only stored here, so it may come before or after --tcp.
            options.tcpListenAny = true;
        } else if (arg == "--cancel-drops-data") {
            options.cancelDropsData = true;
        } else if (arg == "--pace") {
            options.paceFullSpeed = true;
        } else if (arg == "-h" || arg == "--help") {
            return help();
        } else {
            return usage();
        }
    }

    // Signals are taken by sigwait below, not by handlers.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    // A thread inherits the signal mask of the one that creates it, so this must come before the
    // simulator is built. A signal delivered to a thread that did not block it would end the
    // process by default, and sigwait would not see it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        // With a folder given, --pictures has no effect.
        options.pictures =
            folder.empty() ? qvsim::makeSamplePictures(count) : qvsim::loadPictures(folder);
        // The options are moved from here on and must not be read again; the port name and TCP
        // address are asked of the simulator.
        qvsim::CameraSimulator simulator(std::move(options));
        if (silentAfter) {
            simulator.goSilentAfter(*silentAfter);
        }
        // The faults are in place before the port name is printed, so a program that waits for the
        // name meets them from its first request. Indexes count from 0, hence the + 1 in the
        // message.
        for (const auto& [index, hostility] : stalls) {
            if (!simulator.setHostility(index, hostility)) {
                std::fprintf(stderr, "qvcamsim: --stall: there is no picture %zu\n", index + 1);
                return 2;
            }
        }
        std::printf("%s\n", simulator.portName().c_str());
        // The second line appears only with a TCP address, so a reader can rely on the first line
        // being the port name.
        if (!simulator.tcpAddress().empty()) {
            std::printf("%s\n", simulator.tcpAddress().c_str());
        }
        // Into a pipe stdout is buffered in full, and a parent waiting for the name would not get
        // it before the process ends.
        std::fflush(stdout);
        int signal = 0;
        // SIGUSR1 makes the camera answer again and the wait goes on; SIGINT, SIGTERM or an error
        // of sigwait ends the loop.
        while (sigwait(&stopSignals, &signal) == 0 && signal == SIGUSR1) {
            simulator.goSilent(false);
        }
        const auto violations = simulator.violations();
        if (violations != 0) {
            // Goes to stderr, which leaves nothing but the address lines on stdout.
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
