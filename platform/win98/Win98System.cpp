/*
 * Builds the single running system, registers its four contexts with the board, and forwards the
 * free functions a virtual device calls to it. Those functions take no system argument, so they
 * find it through currentSystem, which the constructor claims and the destructor clears. current()
 * throws when no system is running, so a service must not be called outside that span.
 */
#include "platform/win98/Win98System.h"

#include <atomic>
#include <stdexcept>

#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/ios.h"
#include "platform/win98/ntkern.h"

namespace win98 {

namespace {

std::atomic<Win98System*> currentSystem{nullptr};

}  // namespace

Win98System::Win98System(ScsiTarget& target) : storage_(kernel_, target) {
    Win98System* expected = nullptr;
    // The slot is claimed only while it is null. A throw here destroys the members but does not
    // run ~Win98System, so the pointer to the first system stays in place.
    if (!currentSystem.compare_exchange_strong(expected, this)) {
        throw std::logic_error("a Windows 98 system is already running in this process");
    }
    board_.attach(vmm_.systemContext());
    board_.attach(vmm_.eventThread());
    board_.attach(kernel_.workQueue());
    board_.attach(storage_.completionContext());
}

Win98System::~Win98System() {
    storage_.releaseHeld();
    waitQuiet(std::chrono::seconds(10));
    // Cleared after the wait, because work that is still draining may call services that go
    // through current().
    currentSystem = nullptr;
}

Win98System& Win98System::current() {
    Win98System* system = currentSystem.load();
    if (system == nullptr) {
        throw std::logic_error("no Windows 98 system is running");
    }
    return *system;
}

bool Win98System::loadDynamicDevice(const DeviceModule& module) {
    TRACE_SCOPE("Win98System", "loadDynamicDevice");
    // Must run before the descriptor is read or the message sent, since it puts the module's data
    // and address fixups in place.
    module.load();
    TRACE("loaded %.8s: %s", reinterpret_cast<const char*>(module.ddb->DDB_Name),
          module.description);
    // A set carry means failure, so the answer is inverted.
    return !vmm_.sendControl(*module.ddb, Sys_Dynamic_Device_Init);
}

bool Win98System::waitQuiet(std::chrono::milliseconds timeout) {
    TRACE_SCOPE("Win98System", "waitQuiet");
    // Work moves between contexts (event -> work item -> storage -> event):
    // quiet means every one is idle twice in a row.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int calm = 0;
    while (calm < 2) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const bool idle = vmm_.systemContext().waitIdle(left) && vmm_.waitIdle(left) &&
                          kernel_.waitWorkQueueIdle(left) && storage_.waitIdle(left);
        // A context checked early in a round may get work from one checked later, and the second
        // round catches that. Two idle rounds take calm from 0 to 1 to 2 and end the loop.
        calm = idle ? calm + 1 : 0;
        if (!idle) {
            return false;
        }
    }
    return true;
}

void Win98System::iosServiceRoutine(ISP* isp) {
    current().ios().serviceRequest(isp);
}

}  // namespace win98

// The services as a virtual device calls them.

ULONG Schedule_Global_Event(VMM_EVENT_CALLBACK* callback, ULONG refData) {
    return win98::Win98System::current().vmm().scheduleGlobalEvent(callback, refData);
}

ULONG _PageAllocate(ULONG nPages, ULONG pType, ULONG, ULONG, ULONG, ULONG, ULONG* PhysAddr,
                    ULONG flags) {
    const ULONG address = win98::Win98System::current().vmm().pageAllocate(nPages, pType, flags);
    // The caller may pass null. Otherwise it gets the same value as the return, including 0 on
    // failure.
    if (PhysAddr != nullptr) {
        *PhysAddr = address;
    }
    return address;
}

ULONG _PageFree(ULONG hMem, ULONG) {
    return win98::Win98System::current().vmm().pageFree(hMem);
}

void IOS_Register(DRP* drp) {
    win98::Win98System::current().ios().registerDriver(drp);
}

ULONG NtKernInt2E(ULONG eax, const ULONG* args) {
    return win98::Win98System::current().kernel().int2E(eax, args);
}

void _NtKernQueueWorkItem(WORK_QUEUE_ITEM* item, ULONG queueType) {
    win98::Win98System::current().kernel().queueWorkItem(item, queueType);
}
