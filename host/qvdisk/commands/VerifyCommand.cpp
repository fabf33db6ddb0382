/*
 * Reads the whole disk through the driver and the same ranges straight from the image file, and
 * compares the two block by block. A read failure on either side ends the loop, while a difference
 * is counted and the comparison goes on. The exit status is 0 only when the whole disk was read
 * and matched.
 */
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/qvdisk/TransferProgress.h"
#include "host/qvdisk/commands/BlockCommands.h"
#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

void defineVerify(CLI::App&, Options&) {}

int runVerify(DiskHost& host, const Options& options) {
    // With no image on the command line, main has stored the sample's path here before the command
    // runs.
    const std::string& image = *options.image;
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw qvtool::failure("cannot read " + image);
    }
    const std::uint32_t blocks = host.disk().blockCount();
    TransferProgress bar("verify", std::uint64_t(blocks) * kSectorSize, options.quiet);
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
            // Printed rather than thrown, so that control still reaches the close after the loop.
            qvtool::printProblem("qvdisk",
                                 requestFailure("read at " + std::to_string(lba), outcome).what());
            status = 1;
            break;
        }
        // A short read counts as a failure too, as when the image ends before the disk's last
        // block. The offset is widened before it is multiplied, and pread needs no seek between
        // chunks.
        if (pread(fd, direct.data(), bytes, off_t(lba) * kSectorSize) !=
            static_cast<ssize_t>(bytes)) {
            bar.finish();
            qvtool::printProblem("qvdisk",
                                 "cannot read " + image + " at block " + std::to_string(lba));
            status = 1;
            break;
        }
        // Compared sector by sector so that a difference can be told by its block number.
        for (std::uint32_t s = 0; s < sectors; ++s) {
            if (std::memcmp(viaDriver.data() + s * kSectorSize, direct.data() + s * kSectorSize,
                            kSectorSize) != 0) {
                // The first ten differing blocks are named; later ones are still counted.
                if (mismatches++ < 10) {
                    qvtool::printProblem("qvdisk", "block " + std::to_string(lba + s) + " differs");
                }
            }
        }
        lba += sectors;
        bar.advance(bytes);
    }
    bar.finish();
    close(fd);
    // No verdict is given after a read failure, since part of the disk was not compared.
    if (status == 0) {
        std::printf("verified %u blocks: %s\n", blocks,
                    mismatches == 0 ? "identical" : "DIFFERENT");
    }
    return status != 0 ? status : (mismatches == 0 ? 0 : 1);
}

}  // namespace qvdisk
