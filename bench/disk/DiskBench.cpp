// Sequential reads of a whole disk image: through QVDSKPD in 64 KiB
// scatter/gather requests (16 page-sized pieces, as an upper layer sends
// them) against pread of the same image in 64 KiB pieces, in the same run.
// Flat-buffer requests through the driver are measured as well, which
// separates the cost of the bounce buffer from that of the request path.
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

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

// Best throughput in MB/s of kRounds runs of pass over bytes.
double bestRate(std::uint64_t bytes, const std::function<bool()>& pass) {
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        if (!pass()) {
            std::fprintf(stderr, "bench_disk: a pass failed\n");
            std::exit(1);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, static_cast<double>(bytes) / seconds / 1e6);
    }
    return best;
}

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

    double baseline = 0;
    double flat = 0;
    double scatter = 0;
    {
        const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<UCHAR> buffer(qvdisk::kMaxTransfer);
        baseline = bestRate(bytes, [&] {
            for (std::uint64_t at = 0; at < bytes; at += buffer.size()) {
                if (pread(fd, buffer.data(), buffer.size(), off_t(at)) !=
                    static_cast<ssize_t>(buffer.size())) {
                    return false;
                }
            }
            return true;
        });
        close(fd);

        qvdisk::DiskHost host(image);
        host.bringUp();
        constexpr std::uint32_t kChunk = qvdisk::kMaxTransfer / qvdisk::kSectorSize;
        const auto pieces = qvdisk::DiskHost::pagePieces(kChunk);
        scatter = bestRate(bytes, [&] {
            for (std::uint32_t lba = 0; lba < blocks; lba += kChunk) {
                if (!host.read(lba, buffer, pieces).ok()) {
                    return false;
                }
            }
            return true;
        });
        flat = bestRate(bytes, [&] {
            for (std::uint32_t lba = 0; lba < blocks; lba += kChunk) {
                if (!host.read(lba, buffer).ok()) {
                    return false;
                }
            }
            return true;
        });
    }
    std::filesystem::remove(image);

    const double requests = static_cast<double>(bytes) / qvdisk::kMaxTransfer;
    std::printf("image %u MiB, 64 KiB per request, best of %d passes\n", mib, kRounds);
    std::printf("pread baseline            %9.1f MB/s\n", baseline);
    std::printf("QVDSKPD scatter/gather    %9.1f MB/s   ratio %.3f\n", scatter, scatter / baseline);
    std::printf("QVDSKPD flat buffer       %9.1f MB/s   ratio %.3f\n", flat, flat / baseline);
    std::printf("per request: pread %.1f us, request path %.1f us, bounce buffer %.1f us\n",
                bytes / baseline / requests, bytes / flat / requests - bytes / baseline / requests,
                bytes / scatter / requests - bytes / flat / requests);
    return 0;
}
