/*
 * Copies a run of blocks from the disk, through the driver, into a file. The words are parsed and
 * checked before the driver starts; the run then reads chunk by chunk through one reused buffer,
 * appending each chunk to the file and advancing the progress bar.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "host/qvdisk/TransferProgress.h"
#include "host/qvdisk/commands/BlockCommands.h"
#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

void defineRead(CLI::App& read, Options& options) {
    addBlockNumber(read, "LBA", options.lba);
    addBlockNumber(read, "COUNT", options.count);
    read.add_option("-o", options.file)->required();
}

bool checkRead(CLI::App&, Options& options, const std::vector<std::string>& unexpected) {
    if (!unexpected.empty()) {
        qvtool::printProblem("qvdisk", "read: unexpected " + unexpected.front());
        return false;
    }
    // The later range check lets an empty range pass, so zero is refused here.
    if (options.count == 0) {
        qvtool::printProblem("qvdisk", "read: COUNT must be 1 or more");
        return false;
    }
    return true;
}

int runRead(DiskHost& host, const Options& options) {
    const std::uint32_t lba = options.lba;
    const std::uint32_t count = options.count;
    const std::string& file = options.file;
    // Comes before the file is opened: opening truncates, and a refused range must not empty an
    // existing file.
    requireOnDisk(host, lba, count);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw qvtool::failure("cannot write " + file);
    }
    TransferProgress bar("read", std::uint64_t(count) * kSectorSize, options.quiet);
    std::vector<UCHAR> chunk(kMaxTransfer);
    for (std::uint32_t done = 0; done < count;) {
        // The last chunk may be shorter. With chunks of 128 sectors, 300 blocks would go as 128,
        // 128 and 44.
        const std::uint32_t sectors = std::min(kChunkSectors, count - done);
        std::span<UCHAR> data(chunk.data(), std::size_t(sectors) * kSectorSize);
        const auto outcome = host.read(lba + done, data, DiskHost::pagePieces(sectors));
        // The file keeps the chunks written before the failure.
        if (!outcome.ok()) {
            bar.finish();
            throw requestFailure("read at " + std::to_string(lba + done), outcome);
        }
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        done += sectors;
        bar.advance(data.size());
    }
    bar.finish();
    // A failed write leaves the stream in its error state, so this one test after the flush also
    // catches errors from the loop.
    if (!out.flush()) {
        throw qvtool::failure("cannot write " + file);
    }
    std::printf("read %u blocks from %u into %s\n", count, lba, file.c_str());
    return 0;
}

}  // namespace qvdisk
