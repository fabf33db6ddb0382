// Virtual machine manager declarations: the device descriptor block, system
// control messages and the VMM services a virtual device calls.
#pragma once

#include <cstddef>

#include "platform/win98/types.h"

#pragma pack(push, 1)
struct VxD_Desc_Block {
    ULONG DDB_Next;
    USHORT DDB_SDK_Version;
    USHORT DDB_Req_Device_Number;
    UCHAR DDB_Dev_Major_Version;
    UCHAR DDB_Dev_Minor_Version;
    USHORT DDB_Flags;
    UCHAR DDB_Name[8];
    ULONG DDB_Init_Order;
    ULONG DDB_Control_Proc;
    ULONG DDB_V86_API_Proc;
    ULONG DDB_PM_API_Proc;
    ULONG DDB_V86_API_CSIP;
    ULONG DDB_PM_API_CSIP;
    ULONG DDB_Reference_Data;
    ULONG DDB_Service_Table_Ptr;
    ULONG DDB_Service_Table_Size;
    ULONG DDB_Win32_Service_Table;
    ULONG DDB_Prev;
    ULONG DDB_Size;
    ULONG DDB_Reserved1;
    ULONG DDB_Reserved2;
    ULONG DDB_Reserved3;
};
#pragma pack(pop)
static_assert(sizeof(VxD_Desc_Block) == 0x50);
static_assert(offsetof(VxD_Desc_Block, DDB_Name) == 0x0C);
static_assert(offsetof(VxD_Desc_Block, DDB_Control_Proc) == 0x18);
static_assert(offsetof(VxD_Desc_Block, DDB_Reference_Data) == 0x2C);
static_assert(offsetof(VxD_Desc_Block, DDB_Prev) == 0x3C);

inline constexpr USHORT DDK_VERSION_98 = 0x040A;
inline constexpr USHORT UNDEFINED_DEVICE_ID = 0;
inline constexpr ULONG UNDEFINED_INIT_ORDER = 0x80000000;
inline constexpr ULONG DDB_PREV_SIGNATURE = 0x50726576;  // "Prev"
inline constexpr ULONG DDB_RSV1_SIGNATURE = 0x52737631;  // "Rsv1"
inline constexpr ULONG DDB_RSV2_SIGNATURE = 0x52737632;  // "Rsv2"
inline constexpr ULONG DDB_RSV3_SIGNATURE = 0x52737633;  // "Rsv3"

// System control messages.
inline constexpr ULONG Sys_Critical_Init = 0x00;
inline constexpr ULONG Device_Init = 0x01;
inline constexpr ULONG Init_Complete = 0x02;
inline constexpr ULONG System_Exit = 0x05;
inline constexpr ULONG Sys_Dynamic_Device_Init = 0x1B;
inline constexpr ULONG Sys_Dynamic_Device_Exit = 0x1C;

// The control procedure answers through the carry flag: it returns true for a
// set carry (failure).
using VxD_Control_Proc = bool(ULONG message);

// Global event callback; refData is the value given to Schedule_Global_Event.
using VMM_EVENT_CALLBACK = void(ULONG refData);

ULONG Schedule_Global_Event(VMM_EVENT_CALLBACK* callback, ULONG refData);

// _PageAllocate page types and flags.
inline constexpr ULONG PG_VM = 0;
inline constexpr ULONG PG_SYS = 1;
inline constexpr ULONG PAGEZEROINIT = 0x00000001;
inline constexpr ULONG PAGELOCKED = 0x00000080;

// Returns the linear address of the block (which is also its handle), 0 when
// no memory is available.
ULONG _PageAllocate(ULONG nPages, ULONG pType, ULONG VM, ULONG AlignMask, ULONG minPhys,
                    ULONG maxPhys, ULONG* PhysAddr, ULONG flags);
ULONG _PageFree(ULONG hMem, ULONG flags);
