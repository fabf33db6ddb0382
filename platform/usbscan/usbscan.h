// The public interface of the USB still-image driver: control codes and the
// pipe configuration structures, with their Windows byte layouts.
#pragma once

#include "platform/win32/types.h"

inline constexpr DWORD IOCTL_CANCEL_IO = 0x80002004;
inline constexpr DWORD IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008;
inline constexpr DWORD IOCTL_GET_PIPE_CONFIGURATION = 0x80002028;

inline constexpr int MAX_NUM_PIPES = 8;

enum PIPE_TYPE : DWORD {
    EVENT_PIPE = 0,
    READ_DATA_PIPE = 1,
    WRITE_DATA_PIPE = 2,
    ALL_PIPE = 3,
};

enum RAW_PIPE_TYPE : DWORD {
    USBSCAN_PIPE_CONTROL = 0,
    USBSCAN_PIPE_ISOCHRONOUS = 1,
    USBSCAN_PIPE_BULK = 2,
    USBSCAN_PIPE_INTERRUPT = 3,
};

#pragma pack(push, 1)
struct USBSCAN_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR InterfaceNumber;
    RAW_PIPE_TYPE PipeType;
};
struct USBSCAN_PIPE_CONFIGURATION {
    ULONG NumberOfPipes;
    USBSCAN_PIPE_INFORMATION PipeInfo[MAX_NUM_PIPES];
};
#pragma pack(pop)

static_assert(sizeof(USBSCAN_PIPE_INFORMATION) == 8);
static_assert(sizeof(USBSCAN_PIPE_CONFIGURATION) == 68);
