/*
 * Queues event callbacks, hands out page runs and delivers control messages for virtual devices. A
 * run's linear address doubles as its handle, and runPages_ maps it back to a page count so that a
 * free needs nothing more. Freed runs go into a small cache, which an allocation of the same size
 * draws from before it turns to the heap. statsMutex_ guards this bookkeeping and is not held
 * during calls into the heap.
 */
#include "platform/win98/VirtualMachineManager.h"

#include <cstring>

#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"

namespace win98 {

VirtualMachineManager::VirtualMachineManager(LowHeap& heap) : heap_(heap) {}

ULONG VirtualMachineManager::scheduleGlobalEvent(VMM_EVENT_CALLBACK* callback, ULONG refData) {
    TRACE_SCOPE("VirtualMachineManager", "scheduleGlobalEvent");
    // The event list holds 32-bit code addresses: a callback outside the
    // 32-bit world is refused here, before anything is queued.
    const ULONG address = toLinear(callback);
    events_.post([address, refData] { fromLinear<VMM_EVENT_CALLBACK>(address)(refData); });
    return nextEventHandle_++;
}

ULONG VirtualMachineManager::pageAllocate(ULONG pages, ULONG type, ULONG flags) {
    TRACE_SCOPE("VirtualMachineManager", "pageAllocate");
    {
        qvthreads::MutexLock lock(statsMutex_);
        stats_.lastPages = pages;
        stats_.lastType = type;
        stats_.lastFlags = flags;
    }
    // The request is recorded before this test, so lastPages also shows refused calls, while
    // allocations and outstanding count successes alone.
    if (failPages_ || pages == 0) {
        return 0;
    }
    // Pages never move (PAGELOCKED is free here) and always come zeroed.
    void* run = nullptr;
    {
        qvthreads::MutexLock lock(statsMutex_);
        auto kept = keptRuns_.find(pages);
        if (kept != keptRuns_.end()) {
            // Taken out under the lock, so two callers cannot get the same run. The size must
            // match exactly: a request for 3 pages leaves a kept run of 4 alone.
            run = kept->second;
            keptRuns_.erase(kept);
        }
    }
    if (run != nullptr) {
        std::memset(run, 0, std::size_t(pages) * kPageSize);
    } else {
        run = heap_.allocatePages(pages);
        if (run == nullptr) {
            return 0;
        }
    }
    qvthreads::MutexLock lock(statsMutex_);
    ++stats_.allocations;
    ++stats_.outstanding;
    runPages_[toLinear(run)] = pages;
    return toLinear(run);
}

ULONG VirtualMachineManager::pageFree(ULONG handle) {
    TRACE_SCOPE("VirtualMachineManager", "pageFree");
    qvthreads::MutexLock lock(statsMutex_);
    auto run = runPages_.find(handle);
    if (run == runPages_.end()) {
        return 0;  // not a block of ours, or freed already
    }
    const ULONG pages = run->second;
    // Forgotten before the run can be reused, so a second free of the same handle returns 0.
    runPages_.erase(run);
    --stats_.outstanding;
    if (keptRuns_.size() < kKeptRuns) {
        keptRuns_.emplace(pages, fromLinear<void>(handle));
        return 1;
    }
    lock.unlock();
    heap_.freePages(fromLinear<void>(handle));
    return 1;
}

bool VirtualMachineManager::sendControl(const VxD_Desc_Block& ddb, ULONG message) {
    TRACE_SCOPE("VirtualMachineManager", "sendControl");
    bool carry = true;
    auto* control = fromLinear<VxD_Control_Proc>(ddb.DDB_Control_Proc);
    // A device without a control procedure reports carry set, which means failure.
    if (control == nullptr) {
        return carry;
    }
    // The lambda writes carry by reference, so this relies on call() returning after the procedure
    // has finished.
    system_.call([&] { carry = control(message); });
    TRACE("message %#x carry %d", message, carry ? 1 : 0);
    return carry;
}

VirtualMachineManager::PageStats VirtualMachineManager::pageStats() const {
    qvthreads::MutexLock lock(statsMutex_);
    return stats_;
}

}  // namespace win98
