// qvcam get --all of 20 pictures of 400 KB from a simulator paced at USB
// full speed, against the wire time of the same bytes measured in the same
// run: the 20 pictures fetched by the bare camera protocol from the same
// simulator. Prints both times and their ratio (wire / qvcam; target at
// least 0.9): what the driver, the service and the tool add to the wire.
// Also timed: qvcam info, a session without pictures (program start, driver
// load, the driver's 500 ms wiaInitialize pause, the tree), and from it the
// ratio of the per-picture part alone.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/qvcam/BenchPictures.h"
#include "platform/win32/windows.h"
#include "protocol/FramedCameraProtocol.h"
#include "sim/camera/CameraSimulator.h"
#include "sim/camera/JpegTools.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPictures = 20;
constexpr std::size_t kPictureSize = 400000;
constexpr int kRounds = 5;

double seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// One qvcam run with its output thrown away; its time.
double runQvcam(std::vector<std::string> arguments) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv = {const_cast<char*>(QVCAM_PATH)};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            ::_exit(126);
        }
        ::execv(QVCAM_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("qvcam " + arguments[0] + " failed");
    }
    return elapsed;
}

// The whole program: start, driver load, tree, item properties, transfers,
// files renamed into place, unload.
double qvcamRound(const std::string& port, const fs::path& out,
                  const std::vector<qvsim::Picture>& pictures) {
    fs::remove_all(out);
    const double elapsed = runQvcam({"get", "--all", "-q", "-o", out.string(), "--port", port});
    for (int i = 0; i < kPictures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG%05d.jpg", i + 1);
        if (fs::file_size(out / name) != pictures[static_cast<std::size_t>(i)].jpeg.size()) {
            throw std::runtime_error(std::string("qvcam wrote a wrong ") + name);
        }
    }
    return elapsed;
}

}  // namespace

int main() {
    const std::string space = "bench-qvcam-" + std::to_string(::getpid());
    ::setenv(win32::kObjectNamespaceVariable, space.c_str(), 1);

    const std::vector<qvsim::Picture> pictures = qvbench::noisePictures(kPictures, kPictureSize);
    qvsim::SimulatorOptions options;
    options.pictures = pictures;
    options.paceFullSpeed = true;
    qvsim::CameraSimulator simulator(std::move(options));
    const fs::path out = fs::temp_directory_path() / ("qvcam-bench-" + std::to_string(::getpid()));

    try {
        std::vector<double> wire;
        std::vector<double> tool;
        std::vector<double> session;
        std::vector<double> ratios;
        for (int round = 0; round < kRounds; ++round) {
            // Alternating which goes first: both see the same load.
            double w = 0;
            double q = 0;
            if (round % 2 == 0) {
                FramedCameraProtocol camera(WideString(simulator.portName().c_str()));
                w = qvbench::wireRound(camera, pictures);
                q = qvcamRound(simulator.portName(), out, pictures);
            } else {
                q = qvcamRound(simulator.portName(), out, pictures);
                FramedCameraProtocol camera(WideString(simulator.portName().c_str()));
                w = qvbench::wireRound(camera, pictures);
            }
            session.push_back(runQvcam({"info", "--port", simulator.portName()}));
            wire.push_back(w);
            tool.push_back(q);
            ratios.push_back(w / q);
        }
        fs::remove_all(out);
        std::sort(ratios.begin(), ratios.end());
        const double ratio = ratios[kRounds / 2];
        const double bytes = static_cast<double>(kPictures) * kPictureSize;
        std::printf("pictures:            %d x %zu bytes, paced at 1,216,000 B/s\n", kPictures,
                    kPictureSize);
        std::printf("wire (protocol):     best %.2f s (%.0f kB/s)\n",
                    *std::min_element(wire.begin(), wire.end()),
                    bytes / 1e3 / *std::min_element(wire.begin(), wire.end()));
        std::printf("qvcam get --all:     best %.2f s (%.0f kB/s)\n",
                    *std::min_element(tool.begin(), tool.end()),
                    bytes / 1e3 / *std::min_element(tool.begin(), tool.end()));
        const double sessionBest = *std::min_element(session.begin(), session.end());
        std::printf("qvcam info:          best %.2f s (session without pictures)\n", sessionBest);
        std::printf("ratio wire / qvcam:  %.3f (median of %d rounds; target >= 0.9)\n", ratio,
                    kRounds);
        std::printf("per-picture part:    %.3f (best wire / (best get - best info))\n",
                    *std::min_element(wire.begin(), wire.end()) /
                        (*std::min_element(tool.begin(), tool.end()) - sessionBest));
        return ratio >= 0.9 ? 0 : 1;
    } catch (const std::exception& error) {
        fs::remove_all(out);
        std::fprintf(stderr, "bench_qvcam: %s\n", error.what());
        return 2;
    }
}
