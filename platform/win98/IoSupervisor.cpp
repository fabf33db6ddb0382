/*
 * Plays the supervisor's side towards a port driver. registerDriver() records the driver's event
 * routine, through which sendEvent() then delivers events synchronously in the system context;
 * startUp() strings these events together into a device scan. Requests travel down a DCB's
 * call-down chain and come back up through the IOP's callback stack, where completionRoutine()
 * takes them off outstanding_ before the sender's callback runs. mutex_ guards only that list, and
 * it is released before driver code is called.
 */
#include "platform/win98/IoSupervisor.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/Win98System.h"

namespace win98 {

namespace {

// The IOP routines are static and receive nothing but the IOP, so they reach the supervisor
// through the current system.
IoSupervisor& ios() {
    return Win98System::current().ios();
}

// Gives the number of the lowest set bit: 0x28 has bits 3 and 5 set and yields 3. An empty mask
// yields 0, the same as a mask with bit 0 set.
int lowestBit(ULONG mask) {
    for (int bit = 0; bit < 32; ++bit) {
        if (mask & (1u << bit)) {
            return bit;
        }
    }
    return 0;
}

}  // namespace

IoSupervisor::IoSupervisor(LowHeap& heap, VirtualMachineManager& vmm) : heap_(heap), vmm_(vmm) {}

ULONG IoSupervisor::toObject(const void* p) {
    return toLinear(p);
}

void IoSupervisor::registerDriver(DRP* drp) {
    TRACE_SCOPE("IoSupervisor", "IOS_Register");
    drp_ = drp;
    // A rejected packet is still remembered in drp_, but aer_ keeps its earlier value, so the
    // rejection alone does not make registered() true.
    if (std::memcmp(drp->DRP_eyecatch_str, "XXXXXXXX", 8) != 0) {
        drp->DRP_reg_result = DRP_ABORT;
        return;
    }
    auto* ilb = fromLinear<ILB>(drp->DRP_ilb);
    if (ilb != nullptr) {
        ilb->ILB_service_rtn = toLinear(&Win98System::iosServiceRoutine);
    }
    aer_ = drp->DRP_aer;
    loadGroup_ = static_cast<UCHAR>(lowestBit(drp->DRP_LGN));
    // A block to name in events until the driver creates its own DDB, whose address then replaces
    // this one.
    driverDdb_ = toLinear(heap_.allocate(32));
    drp->DRP_reg_result = registrationResult_;
    TRACE("registered \"%.16s\" result %u", drp->DRP_ascii_name, drp->DRP_reg_result);
}

void IoSupervisor::serviceRequest(ISP* isp) {
    TRACE_SCOPE("IoSupervisor", "serviceRequest");
    switch (isp->ISP_func) {
        case ISP_CREATE_DDB: {
            // ISP_func tells which larger packet the common header belongs to, so the cast is
            // valid only inside the matching case.
            auto* create = reinterpret_cast<ISP_ddb_create*>(isp);
            TRACE("create DDB: %u bytes, flags %#x", create->ISP_ddb_size, create->ISP_ddb_flags);
            if (ddbFailure_ == DdbFailure::Refuse) {
                isp->ISP_result = 1;
                return;
            }
            // With DdbFailure::NoBlock the pointer stays 0 although the result reports success, so
            // the driver has to check the pointer as well as the result.
            create->ISP_ddb_ptr = 0;
            if (ddbFailure_ == DdbFailure::None) {
                void* block = heap_.allocate(create->ISP_ddb_size);
                create->ISP_ddb_ptr = toLinear(block);
                driverDdb_ = create->ISP_ddb_ptr;
            }
            isp->ISP_result = 0;
            return;
        }
        case ISP_INSERT_CALLDOWN:
            insertCalldown(reinterpret_cast<ISP_calldown_insert*>(isp));
            return;
        default:
            isp->ISP_result = 1;
            return;
    }
}

void IoSupervisor::insertCalldown(ISP_calldown_insert* isp) {
    TRACE("insert call-down: expansion %u", isp->ISP_i_cd_expan_len);
    auto* dcb = fromLinear<DCB>(isp->ISP_i_cd_dcb);
    auto* entry = static_cast<DCB_cd_entry*>(heap_.allocate(sizeof(DCB_cd_entry)));
    if (insertFailure_ || dcb == nullptr || entry == nullptr || isp->ISP_i_cd_req == 0) {
        heap_.free(entry);
        isp->ISP_i_cd_hdr.ISP_result = 1;
        return;
    }
    entry->DCB_cd_io_address = isp->ISP_i_cd_req;
    entry->DCB_cd_flags = isp->ISP_i_cd_flags;
    entry->DCB_cd_ddb = isp->ISP_i_cd_ddb;
    entry->DCB_cd_lgn = isp->ISP_i_cd_lgn;
    entry->DCB_cd_expan_off = isp->ISP_i_cd_expan_len;
    // Port drivers sit at the lowest load group: above the supervisor's own
    // bottom entry, below everything else.
    entry->DCB_cd_next = dcb->DCB_ptr_cd;
    dcb->DCB_ptr_cd = toLinear(entry);
    // Flags accumulate, so the DCB carries the demands of all entries inserted into it.
    dcb->DCB_dmd_flags |= isp->ISP_i_cd_flags;
    isp->ISP_i_cd_hdr.ISP_result = 0;
}

DCB* IoSupervisor::createDcb(UCHAR target, UCHAR lun, bool physical, UCHAR bus) {
    TRACE_SCOPE("IoSupervisor", "createDcb");
    auto* dcb = static_cast<DCB*>(heap_.allocate(sizeof(DCB)));
    auto* bottom = static_cast<DCB_cd_entry*>(heap_.allocate(sizeof(DCB_cd_entry)));
    if (dcb == nullptr || bottom == nullptr) {
        heap_.free(dcb);
        heap_.free(bottom);
        return nullptr;
    }
    bottom->DCB_cd_io_address = toLinear(&IoSupervisor::bottomRoutine);
    dcb->DCB_ptr_cd = toLinear(bottom);
    // A DCB starts out as its own physical DCB; startUp() redirects this for a logical one.
    dcb->DCB_physical_dcb = toLinear(dcb);
    dcb->DCB_device_flags = physical ? DCB_DEV_PHYSICAL : 0;
    dcb->DCB_bus_type = DRP_BT_SCSI;
    dcb->DCB_bus_number = bus;
    dcb->DCB_scsi_target_id = target;
    dcb->DCB_scsi_lun = lun;
    return dcb;
}

void IoSupervisor::bottomRoutine(IOP* iop) {
    ++ios().bottomReached_;
    // Whoever passed the request down must have pointed it at this entry.
    const auto* here = fromLinear<DCB_cd_entry>(iop->IOP_calldown_ptr);
    if (here == nullptr || here->DCB_cd_io_address != toLinear(&IoSupervisor::bottomRoutine)) {
        ++ios().misroutedCalldowns_;
    }
    iop->IOP_ior.IOR_status = IORS_INVALID_COMMAND;
    // IOP_callback_ptr points one past the top entry, so the top is at -1. The lowered pointer is
    // stored before the call because the routine called pops the next entry from there.
    auto* entry = fromLinear<IOP_callback_entry>(iop->IOP_callback_ptr) - 1;
    iop->IOP_callback_ptr = toLinear(entry);
    fromLinear<IopRoutine>(entry->IOP_CB_address)(iop);
}

USHORT IoSupervisor::sendEvent(USHORT func, ULONG object, AEP* result) {
    TRACE_SCOPE("IoSupervisor", "sendEvent");
    if (aer_ == 0) {
        return AEP_FAILURE;
    }
    auto* aep = static_cast<AEP*>(heap_.allocate(sizeof(AEP)));
    if (aep == nullptr) {
        return AEP_FAILURE;
    }
    aep->AEP_func = func;
    aep->AEP_result = 0xAAAA;  // a handler that writes nothing shows up
    aep->AEP_ddb = driverDdb_;
    aep->AEP_lgn = loadGroup_;
    aep->AEP_object = object;
    if (func == AEP_INITIALIZE) {
        aep->AEP_bi_hi_target = 7;  // what the supervisor would scan unless told otherwise
        aep->AEP_bi_hi_lun = 7;
    }
    const ULONG routine = aer_;
    // call() returns only after the handler has finished, so the AEP can be read and freed below.
    // From within the system context, as in tick(), it runs inline.
    vmm_.systemContext().call([&] { fromLinear<AsyncEventRoutine>(routine)(aep); });
    const USHORT answer = aep->AEP_result;
    if (result != nullptr) {
        *result = *aep;
    }
    heap_.free(aep);
    TRACE("event %u result %#x", func, answer);
    return answer;
}

USHORT IoSupervisor::initialize(UCHAR* hiTarget, UCHAR* hiLun) {
    TRACE_SCOPE("IoSupervisor", "initialize");
    // Zeroed so that the limits read as 0 when sendEvent() fails before it has built an event.
    AEP aep{};
    const USHORT result = sendEvent(AEP_INITIALIZE, 0, &aep);
    if (hiTarget != nullptr) {
        *hiTarget = aep.AEP_bi_hi_target;
    }
    if (hiLun != nullptr) {
        *hiLun = aep.AEP_bi_hi_lun;
    }
    return result;
}

IoSupervisor::StartUp IoSupervisor::startUp() {
    TRACE_SCOPE("IoSupervisor", "startUp");
    StartUp run;
    UCHAR hiTarget = 0;
    UCHAR hiLun = 0;
    run.initialize = initialize(&hiTarget, &hiLun);
    if (run.initialize != AEP_SUCCESS) {
        return run;
    }
    // Both limits are inclusive: a driver that leaves the preset 7 and 7 has 8 targets with 8 LUNs
    // each inquired, 64 addresses in all.
    for (UCHAR target = 0; target <= hiTarget; ++target) {
        for (UCHAR lun = 0; lun <= hiLun; ++lun) {
            DCB* dcb = createDcb(target, lun, true);
            const USHORT answer = deviceInquiry(dcb);
            // Only LUN 0 is recorded, which makes the index into inquiries equal to the target
            // number.
            if (lun == 0) {
                run.inquiries.push_back(answer);
            }
            if (answer != AEP_SUCCESS) {
                // The chain is freed through its head, which is the bottom entry as long as
                // nothing was inserted during the inquiry.
                heap_.free(fromLinear<void>(dcb->DCB_ptr_cd));
                heap_.free(dcb);
                continue;
            }
            run.configPhysical = configDcb(dcb);
            DCB* logical = createDcb(target, lun, false);
            // Links the logical DCB to the device's physical one before the driver sees it in the
            // configure event.
            logical->DCB_physical_dcb = toLinear(dcb);
            run.configLogical = configDcb(logical);
            if (target == 0 && lun == 0) {
                run.physical = dcb;
                run.logical = logical;
            }
        }
    }
    run.bootComplete = bootComplete();
    return run;
}

IOP* IoSupervisor::allocateIop() {
    TRACE_SCOPE("IoSupervisor", "allocateIop");
    auto* iop = static_cast<IOP*>(heap_.allocate(sizeof(IOP)));
    if (iop == nullptr) {
        return nullptr;
    }
    iop->IOP_callback_ptr = toLinear(&iop->IOP_callback_table[0]);
    // Fills slot 0 and leaves the pointer at slot 1. A sender's callback then takes slot 1 and
    // sendCommand() puts completionRoutine in slot 2, so completion runs them in the reverse
    // order.
    pushCallback(iop, &IoSupervisor::strayRoutine, 0);
    return iop;
}

void IoSupervisor::freeIop(IOP* iop) {
    TRACE_SCOPE("IoSupervisor", "freeIop");
    heap_.free(iop);
}

void IoSupervisor::pushCallback(IOP* iop, IopRoutine* routine, ULONG refData) {
    auto* entry = fromLinear<IOP_callback_entry>(iop->IOP_callback_ptr);
    entry->IOP_CB_address = toLinear(routine);
    entry->IOP_CB_ref_data = refData;
    iop->IOP_callback_ptr = toLinear(entry + 1);
}

void IoSupervisor::strayRoutine(IOP* iop) {
    // A completion that found no caller left: the IOP was completed twice.
    ++ios().strayCompletions_;
    // Puts the pointer back above the bottom entry, so that a further stray completion is caught
    // and counted here too.
    iop->IOP_callback_ptr = toLinear(&iop->IOP_callback_table[1]);
}

void IoSupervisor::completionRoutine(IOP* iop) {
    IoSupervisor& self = ios();
    self.lastCompletedInEvent_ = self.vmm_.eventThread().isCurrent();
    {
        // The lock must end before the callback is called: that callback may send another command,
        // and sendCommand() takes the same mutex.
        std::lock_guard lock(self.mutex_);
        auto it = std::find_if(self.outstanding_.begin(), self.outstanding_.end(),
                               [iop](const Timed& timed) { return timed.iop == iop; });
        if (it != self.outstanding_.end()) {
            self.outstanding_.erase(it);
        }
    }
    auto* entry = fromLinear<IOP_callback_entry>(iop->IOP_callback_ptr) - 1;
    iop->IOP_callback_ptr = toLinear(entry);
    fromLinear<IopRoutine>(entry->IOP_CB_address)(iop);
}

void IoSupervisor::sendCommand(DCB* dcb, IOP* iop, USHORT timer) {
    TRACE_SCOPE("IoSupervisor", "sendCommand");
    iop->IOP_physical_dcb = toLinear(dcb);
    iop->IOP_original_dcb = toLinear(dcb);
    iop->IOP_timer = timer;
    iop->IOP_timer_orig = timer;
    pushCallback(iop, &IoSupervisor::completionRoutine, 0);
    {
        std::lock_guard lock(mutex_);
        // Listed before it is posted, because the request may complete on another thread before
        // post() returns, and completionRoutine() must find it to remove it.
        outstanding_.push_back({iop, false});
    }
    const ULONG head = dcb->DCB_ptr_cd;
    vmm_.systemContext().post([iop, head] {
        // Each entry expects the pointer to name itself when it is entered; bottomRoutine() counts
        // a request as misrouted otherwise.
        iop->IOP_calldown_ptr = head;
        fromLinear<IopRoutine>(fromLinear<DCB_cd_entry>(head)->DCB_cd_io_address)(iop);
    });
}

void IoSupervisor::tick() {
    TRACE_SCOPE("IoSupervisor", "tick");
    vmm_.systemContext().call([this] {
        // Expired requests are collected first and reported after the lock is released, since the
        // driver may complete a request from its event handler and completionRoutine() needs
        // mutex_.
        std::vector<IOP*> expired;
        {
            std::lock_guard lock(mutex_);
            for (Timed& timed : outstanding_) {
                if (timed.expired || timed.iop->IOP_timer_orig == 0) {
                    continue;
                }
                auto timer = iopTimer(timed.iop);
                USHORT left = timer.load();
                // A failed exchange reloads left, so a change made meanwhile by someone else is
                // counted down from its new value, and 0 never wraps.
                while (left > 0 && !timer.compare_exchange_weak(left, left - 1)) {
                }
                // left is the value before the decrement. A timer of 2 gives left 2 on the first
                // tick, which is not yet expired, and left 1 on the second, which is.
                if (left <= 1) {
                    expired.push_back(timed.iop);
                }
            }
        }
        for (IOP* iop : expired) {
            // Any other answer marks the request so that it is not reported again. After
            // AEP_SUCCESS it stays unmarked, and the event is raised at the next tick too if the
            // request is still listed with its timer at 0.
            if (iopTimeout(iop) != AEP_SUCCESS) {
                ++timeouts_;
                std::lock_guard lock(mutex_);
                // Looked up again by IOP, because the list may have changed while the handler ran;
                // a request completed meanwhile is simply not found.
                for (Timed& timed : outstanding_) {
                    if (timed.iop == iop) {
                        timed.expired = true;
                    }
                }
            }
        }
    });
}

std::size_t IoSupervisor::outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_.size();
}

}  // namespace win98
