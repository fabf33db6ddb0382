// What the block commands share: their block-number words, the size of
// their requests, the range check and how a request the driver did not
// complete is told.
#pragma once

#include <cstdint>
#include <string>

#include "host/common/ToolError.h"

#include "host/qvdisk/DiskHost.h"

namespace CLI {
class App;
}

namespace qvdisk {

// A positional word read as a block number (parseNumber); a word that is
// none is a usage error.
void addBlockNumber(CLI::App& command, const char* name, std::uint32_t& into);

// Sectors a command asks for at once.
inline constexpr std::uint32_t kChunkSectors = kMaxTransfer / kSectorSize;

// "<what> failed: <status> (IOR_status ... SrbStatus ... ScsiStatus ...)",
// or "<what>: no completion".
qvtool::ToolError requestFailure(const std::string& what, const Outcome& outcome);

// Refuses a range that does not lie wholly on the disk.
void requireOnDisk(DiskHost& host, std::uint32_t lba, std::uint64_t count);

}  // namespace qvdisk
