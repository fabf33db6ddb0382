// The VMM of the stand-in: global events run one at a time, in order, on the
// VMM event thread; pages come locked and below 4 GiB; control messages go to
// a device's control procedure in the system context.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>

#include "platform/threads/ThreadSafety.h"
#include "platform/win98/ContextThread.h"
#include "platform/win98/LowHeap.h"
#include "platform/win98/vmm.h"

namespace win98 {

class VirtualMachineManager {
public:
    explicit VirtualMachineManager(LowHeap& heap);
    VirtualMachineManager(const VirtualMachineManager&) = delete;
    VirtualMachineManager& operator=(const VirtualMachineManager&) = delete;

    ULONG scheduleGlobalEvent(VMM_EVENT_CALLBACK* callback, ULONG refData);
    ULONG pageAllocate(ULONG pages, ULONG type, ULONG flags);
    ULONG pageFree(ULONG handle);

    // Sends a control message to the device's control procedure; returns the
    // carry flag (true = failure).
    bool sendControl(const VxD_Desc_Block& ddb, ULONG message);

    // Fault switch: every _PageAllocate fails while set.
    void setPageAllocationFailure(bool fail) { failPages_ = fail; }

    struct PageStats {
        ULONG lastPages = 0;
        ULONG lastType = 0;
        ULONG lastFlags = 0;
        std::size_t allocations = 0;
        std::size_t outstanding = 0;
    };
    PageStats pageStats() const;

    bool waitIdle(std::chrono::milliseconds timeout) { return events_.waitIdle(timeout); }
    ContextThread& systemContext() { return system_; }
    ContextThread& eventThread() { return events_; }

private:
    LowHeap& heap_;
    std::atomic<bool> failPages_{false};
    // Freed runs are kept for reuse, as physical pages are: mapping fresh
    // memory costs a page fault per page, zeroing a kept run far less.
    static constexpr std::size_t kKeptRuns = 32;
    mutable qvthreads::Mutex statsMutex_;
    std::map<ULONG, ULONG> runPages_ QV_GUARDED_BY(statsMutex_);  // outstanding run -> its pages
    std::multimap<ULONG, void*> keptRuns_ QV_GUARDED_BY(statsMutex_);  // pages -> free run
    PageStats stats_ QV_GUARDED_BY(statsMutex_);
    std::atomic<ULONG> nextEventHandle_{1};
    // Declared last: stopped first, while the members above still exist.
    ContextThread system_{"system"};
    ContextThread events_{"vmm-events"};
};

}  // namespace win98
