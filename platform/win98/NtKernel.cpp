/*
 * Serves kernel calls, either directly or through int2E, which unpacks a numbered service's 32-bit
 * arguments. Objects come zeroed from the LowHeap and refer to each other by linear address. An
 * IRP goes down through iofCallDriver, which moves to the next lower stack location and calls the
 * driver's dispatch routine, and comes back up through ioCompleteRequest, which runs completion
 * routines. One mutex covers event states, the namespace and the counters. Dispatch, completion
 * and worker routines are called without it, so they can call back into the kernel.
 */
#include "platform/win98/NtKernel.h"

#include <cstring>

#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/ntkern.h"

namespace win98 {

namespace {

// The values are those of the WDM headers, so code that tests an object's Type field finds what it
// expects.
constexpr USHORT IO_TYPE_IRP = 6;
constexpr USHORT IO_TYPE_DEVICE = 3;
constexpr USHORT IO_TYPE_DRIVER = 4;
constexpr USHORT IO_TYPE_FILE = 5;

// Length counts bytes, not characters: 10 yields 5 characters. No terminator is needed.
std::u16string toU16(const UNICODE_STRING* string) {
    const auto* characters = fromLinear<const char16_t>(string->Buffer);
    return std::u16string(characters, string->Length / 2);
}

}  // namespace

NtKernel::NtKernel(LowHeap& heap) : heap_(heap) {}

// Wakes the threads blocked in keWaitForSingleObject. workQueue_ is the last member and so is
// destroyed first, but only after this body, when a work item waiting on an event has already been
// notified.
NtKernel::~NtKernel() {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    signalled_.notify_all();
}

// Takes one unit from a budget. With 2 left, two calls succeed and the third fails; -1 is never
// counted down. A failed exchange reloads left, so two threads cannot both take the last unit.
bool NtKernel::spend(std::atomic<int>& budget) {
    int left = budget.load();
    while (left != -1) {
        if (left == 0) {
            return false;
        }
        if (budget.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return true;
}

// The call is counted before the switch, so unknown services are counted too. Pointer results
// travel as linear addresses, with 0 for a failed allocation.
ULONG NtKernel::int2E(ULONG service, const ULONG* a) {
    {
        std::lock_guard lock(mutex_);
        ++serviceCalls_[service];
    }
    switch (service) {
        case NTKERN_ExAllocatePoolWithTag:
            return toLinear(exAllocatePoolWithTag(a[0], a[1], a[2]));
        case NTKERN_IoAllocateIrp:
            return toLinear(ioAllocateIrp(static_cast<CCHAR>(a[0]), a[1] != 0));
        case NTKERN_IoGetDeviceObjectPointer:
            return static_cast<ULONG>(ioGetDeviceObjectPointer(fromLinear<UNICODE_STRING>(a[0]),
                                                               a[1], fromLinear<ULONG>(a[2]),
                                                               fromLinear<ULONG>(a[3])));
        case NTKERN_KeClearEvent:
            keClearEvent(fromLinear<KEVENT>(a[0]));
            return 0;
        case NTKERN_KeInitializeEvent:
            keInitializeEvent(fromLinear<KEVENT>(a[0]), a[1], a[2] != 0);
            return 0;
        case NTKERN_KeSetEvent:
            return static_cast<ULONG>(
                keSetEvent(fromLinear<KEVENT>(a[0]), static_cast<LONG>(a[1]), a[2] != 0));
        case NTKERN_KeWaitForSingleObject:
            // Reason, mode and alertable only reach the trace. a[4] is the address of a 64-bit
            // time-out, and 0 there means waiting without one.
            TRACE("wait reason %u, mode %u, alertable %u, %s", a[1], a[2], a[3],
                  a[4] != 0 ? "time-out" : "no time-out");
            return static_cast<ULONG>(keWaitForSingleObject(fromLinear<KEVENT>(a[0]),
                                                            fromLinear<const std::int64_t>(a[4])));
        case NTKERN_RtlAnsiStringToUnicodeString:
            return static_cast<ULONG>(rtlAnsiStringToUnicodeString(
                fromLinear<UNICODE_STRING>(a[0]), fromLinear<const ANSI_STRING>(a[1]), a[2] != 0));
        case NTKERN_RtlFreeUnicodeString:
            rtlFreeUnicodeString(fromLinear<UNICODE_STRING>(a[0]));
            return 0;
        case NTKERN_RtlInitAnsiString:
            rtlInitAnsiString(fromLinear<ANSI_STRING>(a[0]), fromLinear<const char>(a[1]));
            return 0;
        case NTKERN_IofCallDriver:
            return static_cast<ULONG>(
                iofCallDriver(fromLinear<DEVICE_OBJECT>(a[0]), fromLinear<IRP>(a[1])));
        default:
            return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    }
}

// Counts only calls that came through int2E, not direct calls of the methods. A service never
// called gives 0 and adds no entry.
std::size_t NtKernel::serviceCalls(ULONG service) const {
    std::lock_guard lock(mutex_);
    auto it = serviceCalls_.find(service);
    return it == serviceCalls_.end() ? 0 : it->second;
}

void* NtKernel::exAllocatePoolWithTag(ULONG poolType, ULONG bytes, ULONG tag) {
    TRACE_SCOPE("NtKernel", "exAllocatePoolWithTag");
    // The tag is four characters without a terminator, so the precision keeps the trace from
    // reading past it.
    TRACE("pool %u, %u bytes, tag \"%.4s\"", poolType, bytes, reinterpret_cast<const char*>(&tag));
    // The unit is spent even if the heap then fails, and exFreePool does not give it back.
    if (!spend(poolBudget_)) {
        return nullptr;
    }
    return heap_.allocate(bytes);
}

void NtKernel::exFreePool(void* block) {
    TRACE_SCOPE("NtKernel", "exFreePool");
    heap_.free(block);
}

IRP* NtKernel::ioAllocateIrp(CCHAR stackSize, bool chargeQuota) {
    TRACE_SCOPE("NtKernel", "ioAllocateIrp");
    TRACE("stack size %d, quota %d", stackSize, chargeQuota);
    // The stack size is tested first, so a rejected size costs no budget.
    if (stackSize < 1 || !spend(irpBudget_)) {
        return nullptr;
    }
    return allocateIrp(stackSize);
}

// The stack locations follow the IRP in the same block, so one free releases both. A new IRP
// stands one past its top location: with stackSize 2, CurrentLocation is 3 and the pointer is at
// stack + 2. The first iofCallDriver then moves to location 2, stack[1].
IRP* NtKernel::allocateIrp(CCHAR stackSize) {
    const std::size_t bytes = sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<IRP*>(heap_.allocate(bytes));
    if (irp == nullptr) {
        return nullptr;
    }
    irp->Type = IO_TYPE_IRP;
    irp->Size = static_cast<USHORT>(bytes);
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    auto* stack = reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
    irp->Tail.CurrentStackLocation = toLinear(stack + stackSize);
    return irp;
}

// Looks the name up and sends the device a create IRP. The two results are written only on
// success. The lock is dropped after the lookup because the driver's dispatch routine may call
// kernel methods that take the same mutex.
NTSTATUS NtKernel::ioGetDeviceObjectPointer(const UNICODE_STRING* name, ACCESS_MASK access,
                                            ULONG* fileObject, ULONG* deviceObject) {
    TRACE_SCOPE("NtKernel", "IoGetDeviceObjectPointer");
    TRACE("access %#x", access);
    DEVICE_OBJECT* device = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = namespace_.find(toU16(name));
        if (it != namespace_.end()) {
            device = it->second;
        }
    }
    if (device == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto* file = static_cast<FILE_OBJECT*>(heap_.allocate(sizeof(FILE_OBJECT)));
    // Bypasses ioAllocateIrp, so opens neither use up the IRP budget nor fail because of it.
    IRP* create = allocateIrp(device->StackSize);
    // Either allocation may have failed alone; the heap ignores null, so both can be freed without
    // a test.
    if (file == nullptr || create == nullptr) {
        heap_.free(file);
        heap_.free(create);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = toLinear(device);
    // The open goes to the device's driver, which may refuse it.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(create);
    std::memset(next, 0, sizeof *next);
    next->MajorFunction = IRP_MJ_CREATE;
    // The storage driver's create routine reads the access mask from this slot.
    next->Parameters.Others[0] = access;
    next->FileObject = toLinear(file);
    NTSTATUS status = iofCallDriver(device, create);
    if (status == STATUS_PENDING) {
        status = STATUS_INVALID_DEVICE_REQUEST;  // opens complete at once here
    } else {
        status = create->IoStatus.Status;
    }
    heap_.free(create);
    // A refused open leaves no file object behind; after a successful one the file object stays
    // allocated for the caller.
    if (!NT_SUCCESS(status)) {
        heap_.free(file);
        return status;
    }
    *fileObject = toLinear(file);
    *deviceObject = toLinear(device);
    return STATUS_SUCCESS;
}

void NtKernel::keInitializeEvent(KEVENT* event, ULONG type, bool signalled) {
    TRACE_SCOPE("NtKernel", "keInitializeEvent");
    TRACE("type %u, signalled %d", type, signalled);
    std::lock_guard lock(mutex_);
    std::memset(event, 0, sizeof *event);
    event->Header.Type = static_cast<UCHAR>(type);
    event->Header.Size = sizeof(KEVENT) / 4;
    event->Header.SignalState = signalled ? 1 : 0;
}

// Nobody is notified, since clearing an event cannot satisfy a wait.
void NtKernel::keClearEvent(KEVENT* event) {
    TRACE_SCOPE("NtKernel", "keClearEvent");
    std::lock_guard lock(mutex_);
    event->Header.SignalState = 0;
}

LONG NtKernel::keSetEvent(KEVENT* event, LONG increment, bool wait) {
    TRACE_SCOPE("NtKernel", "keSetEvent");
    TRACE("increment %d, wait %d", increment, wait);
    std::lock_guard lock(mutex_);
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    // All events share one condition variable. Waking a single thread could pick one that waits on
    // another event; it would go back to sleep and the signal would reach nobody.
    signalled_.notify_all();
    return previous;
}

NTSTATUS NtKernel::keWaitForSingleObject(KEVENT* event, const std::int64_t* timeout100ns) {
    TRACE_SCOPE("NtKernel", "keWaitForSingleObject");
    std::unique_lock lock(mutex_);
    // Tested under the mutex on each wake-up, as a notification may concern another event.
    auto ready = [&] { return shuttingDown_ || event->Header.SignalState != 0; };
    if (timeout100ns == nullptr) {
        signalled_.wait(lock, ready);
    } else {
        // Relative time-outs are negative counts of 100 ns.
        const auto wait = std::chrono::microseconds(std::abs(*timeout100ns) / 10);
        // A time-out of -10,000,000 becomes 1,000,000 microseconds, one second. Zero only tests
        // the current state.
        if (!signalled_.wait_for(lock, wait, ready)) {
            return STATUS_TIMEOUT;
        }
    }
    // Shutdown also ends the wait, but an event that is signalled by then still counts as a
    // success.
    if (event->Header.SignalState == 0) {
        return STATUS_TIMEOUT;  // the system is going down
    }
    // The reset happens under the same lock as the test, so one signal of a synchronization event
    // releases one waiter. Other types stay signalled until cleared.
    if (event->Header.Type == SynchronizationEvent) {
        event->Header.SignalState = 0;
    }
    return STATUS_SUCCESS;
}

// Nothing is copied: Buffer points at source, which must outlive the string and lie below 4 GiB.
// "abc" gives Length 3 and MaximumLength 4; null gives an empty string with Buffer 0.
void NtKernel::rtlInitAnsiString(ANSI_STRING* destination, const char* source) {
    TRACE_SCOPE("NtKernel", "rtlInitAnsiString");
    const std::size_t length = source == nullptr ? 0 : std::strlen(source);
    destination->Length = static_cast<USHORT>(length);
    destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : length + 1);
    destination->Buffer = toLinear(source);
}

NTSTATUS NtKernel::rtlAnsiStringToUnicodeString(UNICODE_STRING* destination,
                                                const ANSI_STRING* source, bool allocate) {
    TRACE_SCOPE("NtKernel", "rtlAnsiStringToUnicodeString");
    // Includes the terminator: 3 characters need 8 bytes. The longest accepted source has 32766
    // characters, 65534 bytes; one more gives 65536, which a USHORT cannot hold.
    const std::size_t bytes = (source->Length + 1u) * 2u;
    if (bytes > 0xFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    char16_t* buffer = nullptr;
    if (allocate) {
        buffer = static_cast<char16_t*>(heap_.allocate(bytes));
        if (buffer == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        destination->MaximumLength = static_cast<USHORT>(bytes);
        destination->Buffer = toLinear(buffer);
    } else {
        // A caller's buffer may lack room for the terminator. For 3 characters, 6 bytes are
        // accepted and left unterminated, while 8 also receive the closing zero below.
        if (destination->MaximumLength < bytes - 2) {
            return STATUS_INVALID_PARAMETER;
        }
        buffer = fromLinear<char16_t>(destination->Buffer);
    }
    const auto* characters = fromLinear<const unsigned char>(source->Buffer);
    for (USHORT i = 0; i < source->Length; ++i) {
        buffer[i] = characters[i];  // the names here are plain ASCII
    }
    if (destination->MaximumLength >= bytes) {
        buffer[source->Length] = 0;
    }
    destination->Length = static_cast<USHORT>(source->Length * 2);
    return STATUS_SUCCESS;
}

// Meant for strings whose buffer was allocated by the conversion. Clearing Buffer turns a second
// call into a free of null, which does nothing.
void NtKernel::rtlFreeUnicodeString(UNICODE_STRING* string) {
    TRACE_SCOPE("NtKernel", "rtlFreeUnicodeString");
    heap_.free(fromLinear<void>(string->Buffer));
    string->Buffer = 0;
    string->Length = 0;
    string->MaximumLength = 0;
}

// Expects the caller to have filled the next lower stack location. An IRP with one location starts
// at 2, goes to 1 on the first call and is refused on a second.
NTSTATUS NtKernel::iofCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    TRACE_SCOPE("NtKernel", "iofCallDriver");
    if (irp->CurrentLocation <= 1) {
        return STATUS_INVALID_PARAMETER;  // no stack location left for the callee
    }
    // The index and the linear pointer describe the same location and must move together.
    --irp->CurrentLocation;
    irp->Tail.CurrentStackLocation -= sizeof(IO_STACK_LOCATION);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Recorded so that ioCompleteRequest can later pass this device to the completion routine that
    // its driver sets one location below.
    stack->DeviceObject = toLinear(device);
    auto* driver = fromLinear<DRIVER_OBJECT>(device->DriverObject);
    auto* dispatch = fromLinear<DRIVER_DISPATCH>(driver->MajorFunction[stack->MajorFunction]);
    // The IRP is not touched after this call, since the driver may already have completed it and a
    // completion routine may have freed it.
    return dispatch(device, irp);
}

// The driver must have set IoStatus before calling. With two locations, the first turn pops
// location 1 and passes the device of location 2; the second pops location 2 and passes null, as
// no driver stands above it.
void NtKernel::ioCompleteRequest(IRP* irp) {
    TRACE_SCOPE("NtKernel", "ioCompleteRequest");
    // Pop stack locations from the completing driver's upwards, calling each
    // completion routine its caller set, until one asks for more processing.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
        ++irp->CurrentLocation;
        irp->Tail.CurrentStackLocation += sizeof(IO_STACK_LOCATION);
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        // Read again on each turn, because a completion routine may have changed the status.
        const NTSTATUS status = irp->IoStatus.Status;
        const bool invoke = stack->CompletionRoutine != 0 &&
                            ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                             (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                             (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)));
        // Routine and context are saved before the location is cleared, and the clearing precedes
        // the call because the routine may reuse or free the IRP.
        const ULONG routine = stack->CompletionRoutine;
        const ULONG context = stack->Context;
        std::memset(stack, 0, sizeof *stack);
        if (invoke) {
            DEVICE_OBJECT* caller =
                irp->CurrentLocation > irp->StackCount
                    ? nullptr
                    : fromLinear<DEVICE_OBJECT>(IoGetCurrentIrpStackLocation(irp)->DeviceObject);
            if (fromLinear<IO_COMPLETION_ROUTINE>(routine)(caller, irp, context) ==
                STATUS_MORE_PROCESSING_REQUIRED) {
                // The routine has taken the IRP back and may have freed it, so the loop must not
                // look at it again.
                return;
            }
        }
    }
}

// The item must stay valid until the worker thread has picked it up, since only its address is
// queued.
void NtKernel::queueWorkItem(WORK_QUEUE_ITEM* item, ULONG queueType) {
    TRACE_SCOPE("NtKernel", "queueWorkItem");
    TRACE("queue %u", queueType);
    // Every queue is served by the one delayed work queue thread. The routine
    // is read when the item is dequeued, as the worker would.
    const ULONG address = toLinear(item);
    workQueue_.post([address] {
        auto* queued = fromLinear<WORK_QUEUE_ITEM>(address);
        // Both fields are copied out and the link is cleared before the call, so the routine may
        // free or requeue its own item.
        const ULONG routine = queued->WorkerRoutine;
        const ULONG parameter = queued->Parameter;
        queued->List.Flink = 0;
        fromLinear<WORKER_THREAD_ROUTINE>(routine)(parameter);
    });
}

// The dispatch table starts out zeroed; the caller fills in the major functions it serves.
DRIVER_OBJECT* NtKernel::createDriver() {
    TRACE_SCOPE("NtKernel", "createDriver");
    auto* driver = static_cast<DRIVER_OBJECT*>(heap_.allocate(sizeof(DRIVER_OBJECT)));
    if (driver != nullptr) {
        driver->Type = IO_TYPE_DRIVER;
        driver->Size = sizeof(DRIVER_OBJECT);
    }
    return driver;
}

DEVICE_OBJECT* NtKernel::createDevice(DRIVER_OBJECT* driver, const std::string& name,
                                      CCHAR stackSize, ULONG extensionBytes) {
    TRACE_SCOPE("NtKernel", "createDevice");
    auto* device = static_cast<DEVICE_OBJECT*>(heap_.allocate(sizeof(DEVICE_OBJECT)));
    // Zero extension bytes still yield a page, so null here always means a failed allocation.
    void* extension = heap_.allocate(extensionBytes);
    if (device == nullptr || extension == nullptr) {
        heap_.free(device);
        heap_.free(extension);
        return nullptr;
    }
    device->Type = IO_TYPE_DEVICE;
    device->Size = sizeof(DEVICE_OBJECT);
    device->DriverObject = toLinear(driver);
    device->StackSize = stackSize;
    device->DeviceExtension = toLinear(extension);
    driver->DeviceObject = toLinear(device);
    std::lock_guard lock(mutex_);
    // Entered last, when the device's own fields are set. Widening the name byte by byte matches
    // rtlAnsiStringToUnicodeString for ASCII, so lookups find it. A second device of the same name
    // replaces the first.
    namespace_[std::u16string(name.begin(), name.end())] = device;
    return device;
}

}  // namespace win98
