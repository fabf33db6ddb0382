// NTKERN of the stand-in: pool, IRPs with stack locations, events, counted
// strings, a device namespace, IofCallDriver/IoCompleteRequest and the delayed
// work queue. Every object it hands out lies below 4 GiB.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/win98/ContextThread.h"
#include "platform/win98/LowHeap.h"
#include "platform/win98/wdm.h"

namespace win98 {

class NtKernel {
public:
    explicit NtKernel(LowHeap& heap);
    ~NtKernel();
    NtKernel(const NtKernel&) = delete;
    NtKernel& operator=(const NtKernel&) = delete;

    // The interrupt 2Eh dispatcher.
    ULONG int2E(ULONG service, const ULONG* args);
    std::size_t serviceCalls(ULONG service) const;

    void* exAllocatePoolWithTag(ULONG poolType, ULONG bytes, ULONG tag);
    void exFreePool(void* block);
    IRP* ioAllocateIrp(CCHAR stackSize, bool chargeQuota);
    NTSTATUS ioGetDeviceObjectPointer(const UNICODE_STRING* name, ACCESS_MASK access,
                                      ULONG* fileObject, ULONG* deviceObject);
    void keInitializeEvent(KEVENT* event, ULONG type, bool signalled);
    void keClearEvent(KEVENT* event);
    LONG keSetEvent(KEVENT* event, LONG increment, bool wait);
    // timeout100ns: nullptr waits without time-out.
    NTSTATUS keWaitForSingleObject(KEVENT* event, const std::int64_t* timeout100ns);
    void rtlInitAnsiString(ANSI_STRING* destination, const char* source);
    NTSTATUS rtlAnsiStringToUnicodeString(UNICODE_STRING* destination, const ANSI_STRING* source,
                                          bool allocate);
    void rtlFreeUnicodeString(UNICODE_STRING* string);
    NTSTATUS iofCallDriver(DEVICE_OBJECT* device, IRP* irp);
    void ioCompleteRequest(IRP* irp);
    void queueWorkItem(WORK_QUEUE_ITEM* item, ULONG queueType);

    // Driver side of the namespace: a driver object with its dispatch table
    // and one named device.
    DRIVER_OBJECT* createDriver();
    DEVICE_OBJECT* createDevice(DRIVER_OBJECT* driver, const std::string& name, CCHAR stackSize,
                                ULONG extensionBytes);

    // Fault switches: the next count allocations succeed, the ones after fail
    // (-1: no limit).
    void setIrpAllocationBudget(int count) { irpBudget_ = count; }
    void setPoolAllocationBudget(int count) { poolBudget_ = count; }

    // True on the delayed work queue's thread.
    bool onWorkQueue() const { return workQueue_.isCurrent(); }
    ContextThread& workQueue() { return workQueue_; }

    bool waitWorkQueueIdle(std::chrono::milliseconds timeout) {
        return workQueue_.waitIdle(timeout);
    }

private:
    bool spend(std::atomic<int>& budget);
    IRP* allocateIrp(CCHAR stackSize);  // outside the fault budget

    LowHeap& heap_;
    std::atomic<int> irpBudget_{-1};
    std::atomic<int> poolBudget_{-1};
    mutable std::mutex mutex_;  // dispatcher objects, namespace, counters
    std::condition_variable signalled_;
    bool shuttingDown_ = false;
    std::map<std::u16string, DEVICE_OBJECT*> namespace_;
    std::map<ULONG, std::size_t> serviceCalls_;
    ContextThread workQueue_{"delayed-work-queue"};
};

}  // namespace win98
