#include "platform/win98/VirtualMachineManager.h"

#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"

namespace win98 {

VirtualMachineManager::VirtualMachineManager(LowHeap& heap) : heap_(heap) {}

ULONG VirtualMachineManager::scheduleGlobalEvent(VMM_EVENT_CALLBACK* callback, ULONG refData) {
    // The event list holds 32-bit code addresses: a callback outside the
    // 32-bit world is refused here, before anything is queued.
    const ULONG address = toLinear(callback);
    events_.post([address, refData] { fromLinear<VMM_EVENT_CALLBACK>(address)(refData); });
    return nextEventHandle_++;
}

ULONG VirtualMachineManager::pageAllocate(ULONG pages, ULONG type, ULONG flags) {
    {
        std::lock_guard lock(statsMutex_);
        stats_.lastPages = pages;
        stats_.lastType = type;
        stats_.lastFlags = flags;
    }
    if (failPages_ || pages == 0) {
        return 0;
    }
    // Pages always come zeroed and never move: PAGEZEROINIT and PAGELOCKED
    // cost nothing extra here.
    void* run = heap_.allocatePages(pages);
    if (run == nullptr) {
        return 0;
    }
    std::lock_guard lock(statsMutex_);
    ++stats_.allocations;
    ++stats_.outstanding;
    return toLinear(run);
}

ULONG VirtualMachineManager::pageFree(ULONG handle) {
    if (handle == 0) {
        return 0;
    }
    heap_.freePages(fromLinear<void>(handle));
    std::lock_guard lock(statsMutex_);
    --stats_.outstanding;
    return 1;
}

bool VirtualMachineManager::sendControl(const VxD_Desc_Block& ddb, ULONG message) {
    TRACE_SCOPE("VirtualMachineManager", "sendControl");
    bool carry = true;
    auto* control = fromLinear<VxD_Control_Proc>(ddb.DDB_Control_Proc);
    if (control == nullptr) {
        return carry;
    }
    system_.call([&] { carry = control(message); });
    TRACE("message %#x carry %d", message, carry ? 1 : 0);
    return carry;
}

VirtualMachineManager::PageStats VirtualMachineManager::pageStats() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

}  // namespace win98
