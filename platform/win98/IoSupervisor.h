// The I/O Supervisor of the stand-in: registration of port drivers, the
// service routine (create DDB, insert call-down), DCBs with call-down chains,
// the asynchronous events of a start-up, IOPs with callback stacks, request
// submission in the request context and request time-outs.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/win98/LowHeap.h"
#include "platform/win98/VirtualMachineManager.h"
#include "platform/win98/ios.h"

namespace win98 {

class IoSupervisor {
public:
    IoSupervisor(LowHeap& heap, VirtualMachineManager& vmm);
    IoSupervisor(const IoSupervisor&) = delete;
    IoSupervisor& operator=(const IoSupervisor&) = delete;

    // IOS_Register and the service routine.
    void registerDriver(DRP* drp);
    void serviceRequest(ISP* isp);

    // Fault switches for what the driver asks of the I/O Supervisor.
    void setRegistrationResult(USHORT result) { registrationResult_ = result; }
    enum class DdbFailure { None, Refuse, NoBlock };
    void setCreateDdbFailure(DdbFailure failure) { ddbFailure_ = failure; }
    void setInsertCalldownFailure(bool fail) { insertFailure_ = fail; }

    // A DCB for bus 0 and the given target and LUN; physical ones carry
    // DCB_DEV_PHYSICAL. Its call-down chain ends in the supervisor's own
    // bottom entry, which completes what reaches it with IORS_INVALID_COMMAND
    // and counts requests passed down without advancing IOP_calldown_ptr.
    DCB* createDcb(UCHAR target, UCHAR lun, bool physical, UCHAR bus = 0);

    // Events: the AEP is built in low memory and the driver's event routine
    // runs in the system context. Returns AEP_result.
    USHORT sendEvent(USHORT func, ULONG object = 0, AEP* result = nullptr);
    USHORT initialize(UCHAR* hiTarget = nullptr, UCHAR* hiLun = nullptr);
    USHORT deviceInquiry(DCB* dcb) { return sendEvent(AEP_DEVICE_INQUIRY, toObject(dcb)); }
    USHORT configDcb(DCB* dcb) { return sendEvent(AEP_CONFIG_DCB, toObject(dcb)); }
    USHORT unconfigDcb(DCB* dcb) { return sendEvent(AEP_UNCONFIG_DCB, toObject(dcb)); }
    USHORT bootComplete() { return sendEvent(AEP_BOOT_COMPLETE); }
    USHORT iopTimeout(IOP* iop) { return sendEvent(AEP_IOP_TIMEOUT, toObject(iop)); }

    // A start-up as the supervisor runs it: initialise, inquire every target
    // and LUN up to the highest the driver asked for, configure the physical
    // DCB and then a logical DCB of each device found, boot complete.
    struct StartUp {
        USHORT initialize = AEP_FAILURE;
        std::vector<USHORT> inquiries;  // per target scanned
        DCB* physical = nullptr;        // target 0, when found and configured
        DCB* logical = nullptr;
        USHORT configPhysical = AEP_FAILURE;
        USHORT configLogical = AEP_FAILURE;
        USHORT bootComplete = AEP_FAILURE;
    };
    StartUp startUp();

    // Requests. An IOP comes with an empty callback stack whose bottom entry
    // counts completions that find nothing left to call.
    IOP* allocateIop();
    void freeIop(IOP* iop);
    static void pushCallback(IOP* iop, IopRoutine* routine, ULONG refData);
    // Enters the DCB's call-down chain with the IOP in the request context;
    // timer is the request's time-out in ticks (0: not timed).
    void sendCommand(DCB* dcb, IOP* iop, USHORT timer = 0);
    // One timer tick in the system context: timed requests count down and a
    // request whose timer runs out raises AEP_IOP_TIMEOUT.
    void tick();

    std::size_t bottomReached() const { return bottomReached_; }
    std::size_t misroutedCalldowns() const { return misroutedCalldowns_; }
    std::size_t timeouts() const { return timeouts_; }
    std::size_t strayCompletions() const { return strayCompletions_; }
    // Whether the latest request came back to the supervisor in a VMM global event.
    bool lastCompletedInEvent() const { return lastCompletedInEvent_; }
    std::size_t outstanding() const;
    bool registered() const { return aer_ != 0; }
    ULONG driverDdb() const { return driverDdb_; }
    const DRP* lastRegistration() const { return drp_; }

private:
    static ULONG toObject(const void* p);
    static void bottomRoutine(IOP* iop);
    static void completionRoutine(IOP* iop);
    static void strayRoutine(IOP* iop);
    void insertCalldown(ISP_calldown_insert* isp);

    LowHeap& heap_;
    VirtualMachineManager& vmm_;
    DRP* drp_ = nullptr;
    ULONG aer_ = 0;
    ULONG driverDdb_ = 0;
    UCHAR loadGroup_ = 0;
    std::atomic<USHORT> registrationResult_{DRP_REMAIN_RESIDENT};
    std::atomic<DdbFailure> ddbFailure_{DdbFailure::None};
    std::atomic<bool> insertFailure_{false};
    std::atomic<std::size_t> bottomReached_{0};
    std::atomic<std::size_t> misroutedCalldowns_{0};
    std::atomic<std::size_t> timeouts_{0};
    std::atomic<std::size_t> strayCompletions_{0};
    std::atomic<bool> lastCompletedInEvent_{false};
    mutable std::mutex mutex_;
    struct Timed {
        IOP* iop;
        bool expired;
    };
    std::vector<Timed> outstanding_;
};

}  // namespace win98
