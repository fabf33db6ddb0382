/*
 * Copies a file of blocks onto the disk through the driver. The input is opened in the prepare
 * step and handed over in the options; the run checks that all of it fits, then sends it chunk by
 * chunk with a progress bar.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/qvdisk/TransferProgress.h"
#include "host/qvdisk/commands/BlockCommands.h"
#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

void defineWrite(CLI::App& write, Options& options) {
    addBlockNumber(write, "LBA", options.lba);
    write.add_option("-i", options.file)->required();
}

// The input is checked whole before anything is started.
void prepareWrite(Options& options) {
    // Kept in the options because runWrite takes both the block count and the data from this
    // object.
    options.input = std::make_shared<BlockInput>(options.file);
}

int runWrite(DiskHost& host, const Options& options) {
    const std::uint32_t lba = options.lba;
    BlockInput& in = *options.input;
    const std::string& file = options.file;
    requireOnDisk(host, lba, in.blocks());
    // Narrowed only after the range check has held it to the disk's size.
    const auto count = static_cast<std::uint32_t>(in.blocks());
    TransferProgress bar("write", std::uint64_t(count) * kSectorSize, options.quiet);
    std::vector<UCHAR> chunk(kMaxTransfer);
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t sectors = std::min(kChunkSectors, count - done);
        std::span<UCHAR> data(chunk.data(), std::size_t(sectors) * kSectorSize);
        // No position is passed, so the input must be read once per chunk and in order to stay in
        // step with the block address.
        in.read(data);
        const auto outcome = host.write(lba + done, data, DiskHost::pagePieces(sectors));
        // Chunks already written stay on the disk; the error names the block where the failed
        // request began.
        if (!outcome.ok()) {
            bar.finish();
            throw requestFailure("write at " + std::to_string(lba + done), outcome);
        }
        done += sectors;
        bar.advance(data.size());
    }
    bar.finish();
    std::printf("wrote %u blocks at %u from %s\n", count, lba, file.c_str());
    return 0;
}

}  // namespace qvdisk
