// Command descriptor blocks of the block commands the disk understands.
#pragma once

#include <array>
#include <cstdint>

#include "platform/win98/scsi.h"

namespace qvdisk {

using Cdb6 = std::array<UCHAR, 6>;
using Cdb10 = std::array<UCHAR, 10>;

// The allocation length caps the reply: a device with more identity data sends just the first
// bytes of it.
inline Cdb6 inquiryCdb(UCHAR allocation) {
    return {SCSIOP_INQUIRY, 0, 0, 0, allocation, 0};
}
inline Cdb6 testUnitReadyCdb() {
    return {SCSIOP_TEST_UNIT_READY, 0, 0, 0, 0, 0};
}
inline Cdb6 modeSenseCdb(UCHAR page, UCHAR allocation) {
    return {SCSIOP_MODE_SENSE, 0, page, 0, allocation, 0};
}
inline Cdb10 readCapacityCdb() {
    return {SCSIOP_READ_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// LBA and count go in high byte first: LBA 0x12345 with count 128 gives 00 01 23 45 for the
// address and 00 80 for the length.
inline Cdb10 readWrite10Cdb(bool write, std::uint32_t lba, std::uint16_t count) {
    return {write ? SCSIOP_WRITE : SCSIOP_READ,
            0,
            UCHAR(lba >> 24),
            UCHAR(lba >> 16),
            UCHAR(lba >> 8),
            UCHAR(lba),
            0,
            UCHAR(count >> 8),
            UCHAR(count),
            0};
}

// A zero LBA with a zero count covers the disk from its first block to its last.
inline Cdb10 synchronizeCache10Cdb() {
    return {SCSIOP_SYNCHRONIZE_CACHE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// READ(6)/WRITE(6): 21-bit LBA, count 1..256 (256 encoded as 0).
inline Cdb6 readWrite6Cdb(bool write, std::uint32_t lba, std::uint16_t count) {
    // The mask drops LBA bits above the 21st, so callers must stay below 0x200000; 0x12345 becomes
    // 01 23 45.
    return {write ? SCSIOP_WRITE6 : SCSIOP_READ6,
            UCHAR((lba >> 16) & 0x1F),
            UCHAR(lba >> 8),
            UCHAR(lba),
            UCHAR(count & 0xFF),
            0};
}

}  // namespace qvdisk
