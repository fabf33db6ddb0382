#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/qvdisk/ProgressBar.h"
#include "host/qvdisk/commands/BlockCommands.h"
#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

void defineVerify(CLI::App&, Options&) {}

int runVerify(DiskHost& host, const Options& options) {
    const std::string& image = *options.image;
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "qvdisk: cannot read %s\n", image.c_str());
        return 1;
    }
    const std::uint32_t blocks = host.disk().blockCount();
    ProgressBar bar("verify", std::uint64_t(blocks) * kSectorSize);
    std::vector<UCHAR> viaDriver(kMaxTransfer);
    std::vector<UCHAR> direct(kMaxTransfer);
    std::uint64_t mismatches = 0;
    int status = 0;
    for (std::uint32_t lba = 0; lba < blocks;) {
        const std::uint32_t sectors = std::min(kChunkSectors, blocks - lba);
        const std::size_t bytes = std::size_t(sectors) * kSectorSize;
        const auto outcome = host.read(lba, std::span<UCHAR>(viaDriver.data(), bytes),
                                       DiskHost::pagePieces(sectors));
        if (!outcome.ok()) {
            bar.finish();
            printFailure(("read at " + std::to_string(lba)).c_str(), outcome);
            status = 1;
            break;
        }
        if (pread(fd, direct.data(), bytes, off_t(lba) * kSectorSize) !=
            static_cast<ssize_t>(bytes)) {
            bar.finish();
            std::fprintf(stderr, "qvdisk: cannot read %s at block %u\n", image.c_str(), lba);
            status = 1;
            break;
        }
        for (std::uint32_t s = 0; s < sectors; ++s) {
            if (std::memcmp(viaDriver.data() + s * kSectorSize, direct.data() + s * kSectorSize,
                            kSectorSize) != 0) {
                if (mismatches++ < 10) {
                    std::fprintf(stderr, "qvdisk: block %u differs\n", lba + s);
                }
            }
        }
        lba += sectors;
        bar.advance(bytes);
    }
    bar.finish();
    close(fd);
    if (status == 0) {
        std::printf("verified %u blocks: %s\n", blocks,
                    mismatches == 0 ? "identical" : "DIFFERENT");
    }
    return status != 0 ? status : (mismatches == 0 ? 0 : 1);
}

}  // namespace qvdisk
