// Sequential reads of a whole disk image: through QVDSKPD in 64 KiB
// scatter/gather requests (16 page-sized pieces, as an upper layer sends
// them) against pread of the same image in 64 KiB pieces, in the same run.
// Flat-buffer requests through the driver are measured as well, which
// separates the cost of the bounce buffer from that of the request path.
// The driver is read from two threads: one on a stack below 4 GiB, which runs
// the stand-in's queued steps itself while it waits (as qvdisk serve's
// workers do), and the program's main thread, which only waits while the
// contexts' own threads hand the request on. The passes take turns, round
// after round, so that a busy machine slows them alike; each keeps its best.
//
//   bench_disk [MiB]     (default 64)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/qvdisk/DiskHost.h"
#include "platform/win98/ContextThread.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

struct Pass {
    const char* name;
    std::function<bool()> run;
    bool onLowStack;
    double best = 0;  // MB/s
};

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t mib = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 64;
    if (mib == 0 || mib > 4096) {
        std::fprintf(stderr, "usage: bench_disk [MiB 1..4096]\n");
        return 2;
    }
    const std::uint32_t blocks = mib * 2048;
    const std::uint64_t bytes = std::uint64_t(blocks) * qvdisk::kSectorSize;
    const std::string image =
        (std::filesystem::temp_directory_path() / ("bench-disk-" + std::to_string(getpid())))
            .string();
    sim::ScsiDisk::makeSampleImage(image, blocks);

    std::vector<Pass> passes;
    {
        const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<UCHAR> buffer(qvdisk::kMaxTransfer);
        qvdisk::DiskHost host(image);
        host.bringUp();
        constexpr std::uint32_t kChunk = qvdisk::kMaxTransfer / qvdisk::kSectorSize;
        const auto pieces = qvdisk::DiskHost::pagePieces(kChunk);
        const auto preadPass = [&] {
            for (std::uint64_t at = 0; at < bytes; at += buffer.size()) {
                if (pread(fd, buffer.data(), buffer.size(), off_t(at)) !=
                    static_cast<ssize_t>(buffer.size())) {
                    return false;
                }
            }
            return true;
        };
        const auto scatterPass = [&] {
            for (std::uint32_t lba = 0; lba < blocks; lba += kChunk) {
                if (!host.read(lba, buffer, pieces).ok()) {
                    return false;
                }
            }
            return true;
        };
        const auto flatPass = [&] {
            for (std::uint32_t lba = 0; lba < blocks; lba += kChunk) {
                if (!host.read(lba, buffer).ok()) {
                    return false;
                }
            }
            return true;
        };
        passes = {
            {"pread baseline          ", preadPass, false},
            {"QVDSKPD scatter/gather  ", scatterPass, true},
            {"QVDSKPD flat buffer     ", flatPass, true},
            {"  main thread, s/g      ", scatterPass, false},
            {"  main thread, flat     ", flatPass, false},
        };
        win98::ContextThread low("bench");
        for (int round = 0; round < kRounds; ++round) {
            for (Pass& pass : passes) {
                bool ok = false;
                const auto start = Clock::now();
                if (pass.onLowStack) {
                    low.call([&] { ok = pass.run(); });
                } else {
                    ok = pass.run();
                }
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                if (!ok) {
                    std::fprintf(stderr, "bench_disk: a pass failed\n");
                    return 1;
                }
                pass.best = std::max(pass.best, static_cast<double>(bytes) / seconds / 1e6);
            }
        }
        close(fd);
    }
    std::filesystem::remove(image);

    const double baseline = passes[0].best;
    const double requests = static_cast<double>(bytes) / qvdisk::kMaxTransfer;
    std::printf("image %u MiB, 64 KiB per request, best of %d rounds\n", mib, kRounds);
    for (const Pass& pass : passes) {
        std::printf("%s %9.1f MB/s   ratio %.3f\n", pass.name, pass.best, pass.best / baseline);
    }
    const auto perRequest = [&](const Pass& pass) { return bytes / pass.best / requests; };
    std::printf(
        "per request: pread %.1f us, request path %.1f us (%.1f us from the main "
        "thread), bounce buffer %.1f us\n",
        perRequest(passes[0]), perRequest(passes[2]) - perRequest(passes[0]),
        perRequest(passes[4]) - perRequest(passes[0]),
        perRequest(passes[1]) - perRequest(passes[2]));
    return 0;
}
