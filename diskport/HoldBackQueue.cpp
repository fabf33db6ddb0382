/*
 * Lets one request run at a time and chains the others through a field of their own, so that
 * queueing allocates nothing. head_ and tail_ are linear addresses, with 0 for an empty list.
 * inFlight_ stays set while next hands over from one request to the following one, and drops when
 * the list has run out.
 */
#include "diskport/HoldBackQueue.h"

#include "diskport/Sections.h"
#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"

using win98::fromLinear;
using win98::toLinear;

namespace qvdskpd {

QV_LOCKED_CODE bool HoldBackQueue::admit(IOP* iop) {
    TRACE_SCOPE("HoldBackQueue", "admit");
    qvthreads::MutexLock lock(mutex_);
    if (!inFlight_) {
        inFlight_ = true;
        return true;
    }
    // The walk in holds and the hand-over in next both take 0 as the end of the list.
    iop->IOP_ior.IOR_private_port = 0;
    if (tail_ != 0) {
        fromLinear<IOP>(tail_)->IOP_ior.IOR_private_port = toLinear(iop);
    } else {
        head_ = toLinear(iop);
    }
    tail_ = toLinear(iop);
    return false;
}

QV_LOCKED_CODE IOP* HoldBackQueue::next(void (*makeCurrent)(IOP*)) {
    TRACE_SCOPE("HoldBackQueue", "next");
    qvthreads::MutexLock lock(mutex_);
    if (head_ == 0) {
        inFlight_ = false;
        return nullptr;
    }
    auto* iop = fromLinear<IOP>(head_);
    // Runs with mutex_ held, so makeCurrent must not call back into this queue.
    makeCurrent(iop);
    head_ = iop->IOP_ior.IOR_private_port;
    if (head_ == 0) {
        tail_ = 0;
    }
    return iop;
}

QV_LOCKED_CODE bool HoldBackQueue::holds(ULONG iop) {
    TRACE_SCOPE("HoldBackQueue", "holds");
    qvthreads::MutexLock lock(mutex_);
    for (ULONG at = head_; at != 0; at = fromLinear<IOP>(at)->IOP_ior.IOR_private_port) {
        if (at == iop) {
            return true;
        }
    }
    return false;
}

QV_LOCKED_CODE void HoldBackQueue::reset() {
    TRACE_SCOPE("HoldBackQueue", "reset");
    qvthreads::MutexLock lock(mutex_);
    inFlight_ = false;
    head_ = 0;
    tail_ = 0;
}

}  // namespace qvdskpd
