// Copies a whole disk image out over NBD with nbdcopy (to its null:
// destination, so only the source is measured): from `qvdisk serve`, every
// byte through QVDSKPD, against the same copy from `nbdkit file` of the same
// image, in the same run, round by round in turn so that both meet the same
// load. Ratios with one and with four connections; the processor count and
// the load average are printed with them, as the figures depend on both.
//
// With a second qvdisk program (another build), that one is measured in the
// same rounds too, on its own copy of the image.
//
//   bench_nbd_copy [MiB [OTHER_QVDISK]]     (default 256)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/disk/ScsiDisk.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

// A server process; its first stdout line starting with "nbd" is its URI
// when it prints one.
class Server {
public:
    // Starts the program in words[0], found through PATH, with its stdout going into a pipe that
    // uriLine reads. The words are taken by value because argv points into them until exec
    // replaces the child.
    explicit Server(std::vector<std::string> words) {
        int out[2];
        if (pipe(out) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached only when execvp fails. _exit leaves without flushing stdio buffers copied
            // from the parent, and the closed pipe then reads as end of file.
            _exit(127);
        }
        // While the parent held this writing end open, uriLine would never see end of file from a
        // server that died.
        close(out[1]);
        stream_ = fdopen(out[0], "r");
    }
    ~Server() {
        // The reading end stays open until the server has been reaped, so output it writes while
        // stopping still has a reader.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::fclose(stream_);
    }
    // Blocks until a matching line arrives, skipping others; an empty result means the output
    // ended without one.
    std::string uriLine() {
        char line[4096];
        while (std::fgets(line, sizeof line, stream_) != nullptr) {
            std::string text(line);
            if (text.rfind("nbd", 0) == 0) {
                text.erase(text.find_last_not_of("\r\n") + 1);
                return text;
            }
        }
        return "";
    }

private:
    pid_t pid_ = -1;
    FILE* stream_ = nullptr;
};

// One copy's throughput in MB/s.
double copyRate(const std::string& uri, int connections, std::uint64_t bytes) {
    const std::string command =
        "nbdcopy --connections=" + std::to_string(connections) + " '" + uri + "' null:";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_nbd_copy: %s failed\n", command.c_str());
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(bytes) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t mib = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 256;
    if (mib == 0 || mib > 4096) {
        std::fprintf(stderr, "usage: bench_nbd_copy [MiB 1..4096]\n");
        return 2;
    }
    const std::uint64_t bytes = std::uint64_t(mib) << 20;
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench-nbd-" + std::to_string(getpid()));
    std::filesystem::create_directory(dir);
    const std::string image = (dir / "disk.img").string();
    sim::ScsiDisk::makeSampleImage(image, mib * 2048);
    const std::string other = argc > 2 ? argv[2] : "";
    const std::string otherImage = (dir / "other.img").string();
    if (!other.empty()) {
        sim::ScsiDisk::makeSampleImage(otherImage, mib * 2048);  // each serve locks its image
    }

    double qvdisk[2] = {};
    double nbdkit[2] = {};
    double others[2] = {};
    {
        std::vector<std::string> otherWords;
        if (!other.empty()) {
            otherWords = {
                other, "-q", "-d", otherImage, "serve", "--unix", (dir / "other.sock").string()};
        } else {
            otherWords = {"true"};
        }
        Server second(otherWords);
        const std::string otherUri = other.empty() ? "" : second.uriLine();
        Server ours(
            {QVDISK_PROGRAM, "-q", "-d", image, "serve", "--unix", (dir / "qvdisk.sock").string()});
        const std::string socket = (dir / "nbdkit.sock").string();
        Server theirs({"nbdkit", "-f", "-U", socket, "file", image});
        const std::string ourUri = ours.uriLine();
        const std::string theirUri = "nbd+unix:///?socket=" + socket;
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ourUri.empty() || !std::filesystem::exists(socket)) {
            std::fprintf(stderr, "bench_nbd_copy: a server did not start\n");
            return 1;
        }
        const int connections[2] = {1, 4};
        for (int i = 0; i < 2; ++i) {
            for (int round = 0; round < kRounds; ++round) {
                nbdkit[i] = std::max(nbdkit[i], copyRate(theirUri, connections[i], bytes));
                qvdisk[i] = std::max(qvdisk[i], copyRate(ourUri, connections[i], bytes));
                if (!otherUri.empty()) {
                    others[i] = std::max(others[i], copyRate(otherUri, connections[i], bytes));
                }
            }
        }
    }
    std::filesystem::remove_all(dir);

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%u processors, load average %.2f %.2f %.2f\n", std::thread::hardware_concurrency(),
                load[0], load[1], load[2]);
    std::printf("image %u MiB copied by nbdcopy to null:, best of %d copies each, in turn\n", mib,
                kRounds);
    std::printf("1 connection:  nbdkit file %8.1f MB/s   qvdisk serve %8.1f MB/s   ratio %.3f\n",
                nbdkit[0], qvdisk[0], qvdisk[0] / nbdkit[0]);
    std::printf("4 connections: nbdkit file %8.1f MB/s   qvdisk serve %8.1f MB/s   ratio %.3f\n",
                nbdkit[1], qvdisk[1], qvdisk[1] / nbdkit[1]);
    if (!other.empty()) {
        std::printf("%s: ratio %.3f with 1 connection, %.3f with 4\n", other.c_str(),
                    others[0] / nbdkit[0], others[1] / nbdkit[1]);
    }
    return 0;
}
