// cat of every picture through a qvcam mount (20 pictures of 400 KB from a
// simulator paced at USB full speed) against the wire time of the same bytes
// by the bare camera protocol, measured in the same run. Prints both, their
// ratio (wire / mount; target at least 0.9), and beside them: ls -l of a
// mounted camera of 200 pictures, and a second cat of a picture already read.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/qvcam/BenchPictures.h"
#include "platform/win32/windows.h"
#include "protocol/FramedCameraProtocol.h"
#include "sim/camera/CameraSimulator.h"
#include "sim/camera/JpegTools.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// catRound asks for files 1 to kPictures and compares them with the whole picture vector, so both
// must have this count.
constexpr int kPictures = 20;
constexpr std::size_t kPictureSize = 400000;
// Odd, so the sorted ratios have one middle element: index 3 / 2 = 1 of 0 to 2.
constexpr int kRounds = 3;
constexpr int kListed = 200;
// Mount's constructor counts these commands at the simulator to see how far the thumbnails have
// come.
constexpr std::uint8_t kThumbnailCommand = 0xB3;

double seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// A command line through sh, output thrown away; its time.
double shell(const std::string& command) {
    // The redirection appended here binds only to the last command of the string, which matters to
    // callers that redirect output themselves.
    const auto start = Clock::now();
    const int status = std::system((command + " > /dev/null").c_str());
    const double elapsed = seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return elapsed;
}

// Inside single quotes sh treats only the quote itself specially, so each one closes the string,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string fileName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG%05d.jpg", number);
    return name;
}

// A mount of the simulator's camera for the life of the object, its
// background thumbnails made before anything is timed.
class Mount {
public:
    Mount(qvsim::CameraSimulator& simulator, const fs::path& dir, int pictures) : dir_(dir) {
        fs::create_directories(dir_);
        // Read before mounting, because the simulator outlives each mount and its count keeps
        // growing. If it stands at 20 here, the loop below waits for 40.
        const auto made = simulator.commandCount(kThumbnailCommand);
        shell(quoted(QVCAM_PATH) + " mount " + quoted(dir_.string()) + " --port " +
              quoted(simulator.portName()));
        // Bounds the wait, so a mount that never asks for its thumbnails ends the benchmark with
        // an error instead of hanging it.
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (simulator.commandCount(kThumbnailCommand) < made + static_cast<unsigned>(pictures)) {
            if (Clock::now() > deadline) {
                throw std::runtime_error("the mount's thumbnails never came");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Each round mounts the same directory from the same simulator, so the old mount has to be
    // gone before the next constructor runs.
    ~Mount() {
        std::system(("fusermount3 -u " + quoted(dir_.string())).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// cat of every picture into one file, checked against the camera's bytes.
double catRound(const fs::path& dir, const fs::path& out,
                const std::vector<qvsim::Picture>& pictures) {
    std::string command = "cat";
    for (int i = 1; i <= kPictures; ++i) {
        command += " " + quoted((dir / fileName(i)).string());
    }
    // The trailing true takes the redirection that shell() appends. Without it cat would have two,
    // the last would win, and the output file would stay empty. It also hides cat's exit status,
    // so the byte comparison below is what notices a failed read.
    const double elapsed = shell(command + " > " + quoted(out.string()) + "; true");
    std::ifstream in(out, std::ios::binary);
    const std::vector<char> got((std::istreambuf_iterator<char>(in)), {});
    std::vector<char> expected;
    // Joined in the order cat was given the files, since the comparison covers one continuous
    // stream. This runs after the clock has stopped.
    for (const qvsim::Picture& picture : pictures) {
        expected.insert(expected.end(), picture.jpeg.begin(), picture.jpeg.end());
    }
    if (got != expected) {
        throw std::runtime_error("the mount served wrong bytes");
    }
    return elapsed;
}

}  // namespace

int main() {
    // The process id keeps runs apart. The variable is set before anything is started, so the
    // commands run through shell() inherit it.
    const std::string space = "bench-mount-" + std::to_string(::getpid());
    ::setenv(win32::kObjectNamespaceVariable, space.c_str(), 1);
    const fs::path scratch =
        fs::temp_directory_path() / ("qvcam-mount-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    try {
        const std::vector<qvsim::Picture> pictures =
            qvbench::noisePictures(kPictures, kPictureSize);
        qvsim::SimulatorOptions options;
        // A copy, because the originals are still needed to check what arrives.
        options.pictures = pictures;
        options.paceFullSpeed = true;
        qvsim::CameraSimulator simulator(std::move(options));
        std::vector<double> wire;
        std::vector<double> mounted;
        std::vector<double> ratios;
        double cached = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Declared before the protocol object, so it is destroyed after it, and every round
            // measures through a newly started mount.
            Mount mount(simulator, scratch / "camera", kPictures);
            FramedCameraProtocol camera(WideString(simulator.portName().c_str()));
            // Alternating which goes first: both see the same load.
            double w = round % 2 == 0 ? qvbench::wireRound(camera, pictures) : 0;
            const double m = catRound(mount.dir(), scratch / "all", pictures);
            if (round % 2 != 0) {
                w = qvbench::wireRound(camera, pictures);
            }
            // Has to follow catRound, which has already read picture 1 through this mount. Only
            // the last round's time is kept.
            cached = shell("cat " + quoted((mount.dir() / fileName(1)).string()));
            wire.push_back(w);
            mounted.push_back(m);
            // Paired within the round, so load that slows both sides largely cancels out. At the
            // printed pace 8,000,000 bytes take about 6.58 s, so the mount may need about 7.3 s
            // before the ratio drops below 0.9.
            ratios.push_back(w / m);
        }
        qvsim::SimulatorOptions many;
        many.pictures = qvbench::noisePictures(kListed, 2000);
        qvsim::CameraSimulator large(std::move(many));
        double listing = 0;
        {
            // The inner scope unmounts before remove_all below, which would otherwise descend into
            // the mounted camera.
            Mount mount(large, scratch / "large", kListed);
            listing = shell("ls -l " + quoted(mount.dir().string()));
        }
        fs::remove_all(scratch);
        std::sort(ratios.begin(), ratios.end());
        const double ratio = ratios[kRounds / 2];
        const double bytes = static_cast<double>(kPictures) * kPictureSize;
        // The best times may come from different rounds, so their quotient need not equal the
        // median ratio printed below.
        const double wireBest = *std::min_element(wire.begin(), wire.end());
        const double mountBest = *std::min_element(mounted.begin(), mounted.end());
        std::printf("pictures:             %d x %zu bytes, paced at 1,216,000 B/s\n", kPictures,
                    kPictureSize);
        std::printf("wire (protocol):      best %.2f s (%.0f kB/s)\n", wireBest,
                    bytes / 1e3 / wireBest);
        std::printf("cat through mount:    best %.2f s (%.0f kB/s)\n", mountBest,
                    bytes / 1e3 / mountBest);
        std::printf("ratio wire / mount:   %.3f (median of %d rounds; target >= 0.9)\n", ratio,
                    kRounds);
        std::printf("second cat, cached:   %.3f s (one picture)\n", cached);
        std::printf("ls -l, %d pictures:  %.3f s\n", kListed, listing);
        // Exit status 0 means the target was met, 1 that it was missed, and 2 that the run itself
        // failed.
        return ratio >= 0.9 ? 0 : 1;
    } catch (const std::exception& error) {
        fs::remove_all(scratch);
        std::fprintf(stderr, "bench_qvcam_mount: %s\n", error.what());
        return 2;
    }
}
