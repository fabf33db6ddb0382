// WDM kernel declarations as NTKERN lays them out in the 32-bit world.
#pragma once

#include <cstddef>

#include "platform/win98/types.h"

// Declares the 32-bit WDM constants, structures and helpers in plain C++, with key sizes and
// offsets pinned by static_assert. Addresses are held as ULONG, so the layouts do not depend on
// the compiler's pointer size. A request travels as an IRP: the major function code selects an
// entry in DRIVER_OBJECT, the parameters sit in the current IO_STACK_LOCATION, and the outcome
// goes into IoStatus. Fields must not be reordered or resized, because the kernel uses the same
// memory.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
// Returned by a completion routine, this stops the IRP's completion there and leaves the IRP with
// the driver, which must complete or free it later.
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_PORT_DISCONNECTED = static_cast<NTSTATUS>(0xC0000037);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = static_cast<NTSTATUS>(0xC0000185);

inline constexpr ULONG FILE_READ_DATA = 0x0001;
inline constexpr ULONG FILE_WRITE_DATA = 0x0002;

inline constexpr UCHAR KernelMode = 0;
inline constexpr ULONG Executive = 0;
inline constexpr ULONG NonPagedPool = 0;
inline constexpr ULONG NotificationEvent = 0;
// Resets itself after releasing one waiter, while a NotificationEvent stays signalled until it is
// reset.
inline constexpr ULONG SynchronizationEvent = 1;
inline constexpr ULONG DelayedWorkQueue = 1;

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr int IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
// The three invoke bits combine in Control; together, as 0xE0, they run the completion routine
// whatever the outcome.
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
// Nothing is masked, so function must stay below 0x1000 or it spills into the access bits.
// CTL_CODE(0x22, 1, METHOD_NEITHER, FILE_ANY_ACCESS) gives 0x220000 | 0x4 | 0x3 = 0x220007.
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Tests the sign: 0xC000000D is negative and fails, but STATUS_PENDING and STATUS_TIMEOUT pass, so
// a caller that needs a finished request must compare for them separately.
inline constexpr bool NT_SUCCESS(NTSTATUS status) {
    return status >= 0;
}

struct LIST_ENTRY {
    ULONG Flink;
    ULONG Blink;
};

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    ULONG Buffer;
};
struct UNICODE_STRING {
    // In bytes, without a terminator: five characters give 10.
    USHORT Length;
    USHORT MaximumLength;
    ULONG Buffer;  // 16-bit characters
};
static_assert(sizeof(UNICODE_STRING) == 8);

struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size;
    UCHAR Inserted;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
};
struct KEVENT {
    DISPATCHER_HEADER Header;
};
static_assert(sizeof(KEVENT) == 16);

struct WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    ULONG WorkerRoutine;
    ULONG Parameter;
};
static_assert(sizeof(WORK_QUEUE_ITEM) == 16);
using WORKER_THREAD_ROUTINE = void(ULONG parameter);

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG Information;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            ULONG Type3InputBuffer;
        } DeviceIoControl;
        ULONG Others[4];
    } Parameters;
    ULONG DeviceObject;
    ULONG FileObject;
    ULONG CompletionRoutine;
    ULONG Context;
};
static_assert(sizeof(IO_STACK_LOCATION) == 0x24);
static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.IoControlCode) == 0x0C);
static_assert(offsetof(IO_STACK_LOCATION, CompletionRoutine) == 0x1C);

struct IRP {
    USHORT Type;
    USHORT Size;
    ULONG MdlAddress;
    ULONG Flags;
    union {
        ULONG MasterIrp;
        ULONG IrpCount;
        ULONG SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    UCHAR RequestorMode;
    UCHAR PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    UCHAR Cancel;
    UCHAR CancelIrql;
    UCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    ULONG UserIosb;
    ULONG UserEvent;
    ULONG Overlay[2];
    ULONG CancelRoutine;
    ULONG UserBuffer;
    struct {
        ULONG DriverContext[4];
        ULONG Thread;
        ULONG AuxiliaryBuffer;
        LIST_ENTRY ListEntry;
        ULONG CurrentStackLocation;
        ULONG OriginalFileObject;
        ULONG ApcRest[2];
    } Tail;
};
static_assert(sizeof(IRP) == 0x70);
static_assert(offsetof(IRP, AssociatedIrp) == 0x0C);
static_assert(offsetof(IRP, IoStatus) == 0x18);
static_assert(offsetof(IRP, RequestorMode) == 0x20);
static_assert(offsetof(IRP, UserBuffer) == 0x3C);
static_assert(offsetof(IRP, Tail.CurrentStackLocation) == 0x60);

using IO_COMPLETION_ROUTINE = NTSTATUS(struct DEVICE_OBJECT* deviceObject, IRP* irp, ULONG context);
using DRIVER_DISPATCH = NTSTATUS(struct DEVICE_OBJECT* deviceObject, IRP* irp);

struct DRIVER_OBJECT {
    USHORT Type;
    USHORT Size;
    ULONG DeviceObject;
    ULONG Flags;
    ULONG DriverStart;
    ULONG DriverSize;
    ULONG DriverSection;
    ULONG DriverExtension;
    UNICODE_STRING DriverName;
    ULONG HardwareDatabase;
    ULONG FastIoDispatch;
    ULONG DriverInit;
    ULONG DriverStartIo;
    ULONG DriverUnload;
    // Indexed by major function code, hence one entry more than the highest code; the entry for
    // 0x0F lies at 0x38 + 0x0F * 4 = 0x74.
    ULONG MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};
static_assert(offsetof(DRIVER_OBJECT, MajorFunction) == 0x38);

struct DEVICE_OBJECT {
    USHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    ULONG DriverObject;
    ULONG NextDevice;
    ULONG AttachedDevice;
    ULONG CurrentIrp;
    ULONG Timer;
    ULONG Flags;
    ULONG Characteristics;
    ULONG Vpb;
    ULONG DeviceExtension;
    ULONG DeviceType;
    // The number of stack locations an IRP sent to this device needs.
    CCHAR StackSize;
    UCHAR Rest[0xB8 - 0x31];
};
static_assert(offsetof(DEVICE_OBJECT, StackSize) == 0x30);
static_assert(sizeof(DEVICE_OBJECT) == 0xB8);

struct FILE_OBJECT {
    USHORT Type;
    USHORT Size;
    ULONG DeviceObject;
    UCHAR Rest[0x70 - 8];
};

// The result points into the IRP's own stack, so it must not be used after the IRP is completed or
// freed.
inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return reinterpret_cast<IO_STACK_LOCATION*>(
        static_cast<std::uintptr_t>(irp->Tail.CurrentStackLocation));
}
// Stack locations are used from high addresses to low, so the next driver's lies 0x24 bytes before
// the current one: 0x1094 gives 0x1070. This does not advance the IRP, and a location must remain
// below the current one.
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return IoGetCurrentIrpStackLocation(irp) - 1;
}
