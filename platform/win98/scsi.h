// SCSI request block and SCSI constants of the 32-bit world.
#pragma once

#include <cstddef>

#include "platform/win98/types.h"

// Needs no packing: the two-byte length and ten single bytes fill 12 bytes, so SrbFlags falls on
// 0x0C by itself. Nine 32-bit words then lead to the command block at 0x30.
struct SCSI_REQUEST_BLOCK {
    USHORT Length;
    UCHAR Function;
    UCHAR SrbStatus;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR QueueTag;
    UCHAR QueueAction;
    UCHAR CdbLength;
    // Limits the sense buffer to 255 bytes; the buffer itself is at SenseInfoBuffer.
    UCHAR SenseInfoBufferLength;
    ULONG SrbFlags;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    ULONG DataBuffer;
    ULONG SenseInfoBuffer;
    ULONG NextSrb;
    ULONG OriginalRequest;
    ULONG SrbExtension;
    ULONG QueueSortKey;
    // Holds up to 16 bytes, and CdbLength says how many count.
    UCHAR Cdb[16];
};
static_assert(sizeof(SCSI_REQUEST_BLOCK) == 0x40);
static_assert(offsetof(SCSI_REQUEST_BLOCK, SrbFlags) == 0x0C);
static_assert(offsetof(SCSI_REQUEST_BLOCK, DataBuffer) == 0x18);
static_assert(offsetof(SCSI_REQUEST_BLOCK, SenseInfoBuffer) == 0x1C);
static_assert(offsetof(SCSI_REQUEST_BLOCK, Cdb) == 0x30);

inline constexpr UCHAR SRB_FUNCTION_EXECUTE_SCSI = 0x00;
inline constexpr UCHAR SRB_FUNCTION_ABORT_COMMAND = 0x10;
inline constexpr UCHAR SRB_FUNCTION_RESET_BUS = 0x12;

inline constexpr UCHAR SRB_STATUS_PENDING = 0x00;
inline constexpr UCHAR SRB_STATUS_SUCCESS = 0x01;
inline constexpr UCHAR SRB_STATUS_ABORT_FAILED = 0x03;
inline constexpr UCHAR SRB_STATUS_ERROR = 0x04;
inline constexpr UCHAR SRB_STATUS_INVALID_REQUEST = 0x06;
inline constexpr UCHAR SRB_STATUS_INVALID_PATH_ID = 0x07;
inline constexpr UCHAR SRB_STATUS_NO_DEVICE = 0x08;
inline constexpr UCHAR SRB_STATUS_INVALID_LUN = 0x20;
inline constexpr UCHAR SRB_STATUS_INVALID_TARGET_ID = 0x21;
// A flag added to a status, not a status itself: an error with sense data reads 0x04 | 0x80 =
// 0x84. Mask it off before comparing with the codes above.
inline constexpr UCHAR SRB_STATUS_AUTOSENSE_VALID = 0x80;

inline constexpr ULONG SRB_FLAGS_DATA_IN = 0x40;
inline constexpr ULONG SRB_FLAGS_DATA_OUT = 0x80;

inline constexpr UCHAR SCSISTAT_GOOD = 0x00;
inline constexpr UCHAR SCSISTAT_CHECK_CONDITION = 0x02;

// Operation codes.
inline constexpr UCHAR SCSIOP_TEST_UNIT_READY = 0x00;
// The top three bits of an operation code give the command length: 0x12 >> 5 is 0, a 6-byte
// command, and 0x28 >> 5 is 1, a 10-byte one.
inline constexpr UCHAR SCSIOP_REQUEST_SENSE = 0x03;
inline constexpr UCHAR SCSIOP_READ6 = 0x08;
inline constexpr UCHAR SCSIOP_WRITE6 = 0x0A;
inline constexpr UCHAR SCSIOP_INQUIRY = 0x12;
inline constexpr UCHAR SCSIOP_MODE_SENSE = 0x1A;
inline constexpr UCHAR SCSIOP_READ_CAPACITY = 0x25;
inline constexpr UCHAR SCSIOP_READ = 0x28;
inline constexpr UCHAR SCSIOP_WRITE = 0x2A;
inline constexpr UCHAR SCSIOP_SYNCHRONIZE_CACHE = 0x35;

// Sense keys.
inline constexpr UCHAR SCSI_SENSE_NO_SENSE = 0x00;
// In fixed-format sense data the key is the low four bits of byte 2, so mask the other bits before
// comparing.
inline constexpr UCHAR SCSI_SENSE_NOT_READY = 0x02;
inline constexpr UCHAR SCSI_SENSE_MEDIUM_ERROR = 0x03;
inline constexpr UCHAR SCSI_SENSE_HARDWARE_ERROR = 0x04;
inline constexpr UCHAR SCSI_SENSE_ILLEGAL_REQUEST = 0x05;
inline constexpr UCHAR SCSI_SENSE_UNIT_ATTENTION = 0x06;
inline constexpr UCHAR SCSI_SENSE_DATA_PROTECT = 0x07;
