// The storage command a port driver sends to the outside storage driver: an
// internal device-control request carrying a 26-byte command block.
#pragma once

#include <cstddef>

#include "platform/win98/types.h"
#include "platform/win98/wdm.h"

inline constexpr char STORAGE_DEVICE_NAME[] = "\\DosDevices\\qvi_bmsA000";
inline constexpr ULONG IOCTL_STORAGE_SCSI_COMMAND =
    CTL_CODE(0x5342, 0x80A, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_STORAGE_SCSI_COMMAND == 0x5342202B);

inline constexpr UCHAR STORAGE_CDB_LENGTH = 12;
inline constexpr UCHAR STORAGE_DIRECTION_IN = 1;  // device to host

#pragma pack(push, 1)
struct STORAGE_COMMAND_BLOCK {
    UCHAR Cdb[STORAGE_CDB_LENGTH];
    UCHAR CdbLength;
    ULONG TransferLength;
    UCHAR Direction;
    ULONG DataBuffer;
    ULONG Reserved;
};
#pragma pack(pop)
static_assert(sizeof(STORAGE_COMMAND_BLOCK) == 26);
static_assert(offsetof(STORAGE_COMMAND_BLOCK, CdbLength) == 12);
static_assert(offsetof(STORAGE_COMMAND_BLOCK, TransferLength) == 13);
static_assert(offsetof(STORAGE_COMMAND_BLOCK, Direction) == 17);
static_assert(offsetof(STORAGE_COMMAND_BLOCK, DataBuffer) == 18);
static_assert(offsetof(STORAGE_COMMAND_BLOCK, Reserved) == 22);
