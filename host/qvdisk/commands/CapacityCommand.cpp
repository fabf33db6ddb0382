/*
 * Asks the driver for the last block's address and the block size, and prints the block count and
 * total bytes worked out from them. A failed request is thrown.
 */
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/qvdisk/commands/BlockCommands.h"
#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

void defineCapacity(CLI::App&, Options&) {}

int runCapacity(DiskHost& host, const Options&) {
    std::uint32_t lastLba = 0;
    std::uint32_t blockSize = 0;
    const auto outcome = host.readCapacity(lastLba, blockSize);
    if (!outcome.ok()) {
        throw requestFailure("capacity", outcome);
    }
    // Addresses start at 0, so the count is one more. Widening first keeps a last address of
    // 0xFFFFFFFF from wrapping to 0.
    const std::uint64_t blocks = std::uint64_t(lastLba) + 1;
    std::printf("blocks:     %llu\nblock size: %u\nbytes:      %llu\n",
                static_cast<unsigned long long>(blocks), blockSize,
                static_cast<unsigned long long>(blocks * blockSize));
    return 0;
}

}  // namespace qvdisk
