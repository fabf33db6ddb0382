#include "diskport/HoldBackQueue.h"

#include "diskport/Sections.h"
#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"

using win98::fromLinear;
using win98::toLinear;

namespace qvdskpd {

namespace {

// A waiting request's IOR_private_port holds the address of the one behind
// it and, in bit 0 (free: IOPs are dword aligned), whether it has already
// had its time-out extended while waiting.
constexpr ULONG kExtended = 1;
static_assert(alignof(IOP) > kExtended);

QV_LOCKED_CODE ULONG& word(ULONG iop) {
    return fromLinear<IOP>(iop)->IOP_ior.IOR_private_port;
}

QV_LOCKED_CODE ULONG behind(ULONG iop) {
    return word(iop) & ~kExtended;
}

}  // namespace

QV_LOCKED_CODE bool HoldBackQueue::admit(IOP* iop) {
    TRACE_SCOPE("HoldBackQueue", "admit");
    qvthreads::MutexLock lock(mutex_);
    if (!inFlight_) {
        inFlight_ = true;
        return true;
    }
    const ULONG address = toLinear(iop);
    word(address) = 0;
    if (tail_ != 0) {
        word(tail_) = address | (word(tail_) & kExtended);
    } else {
        head_ = address;
    }
    tail_ = address;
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
    makeCurrent(iop);
    head_ = behind(head_);
    if (head_ == 0) {
        tail_ = 0;
    }
    return iop;
}

QV_LOCKED_CODE HoldBackQueue::TimeOut HoldBackQueue::timeOut(ULONG iop) {
    TRACE_SCOPE("HoldBackQueue", "timeOut");
    qvthreads::MutexLock lock(mutex_);
    for (ULONG at = head_; at != 0; at = behind(at)) {
        if (at == iop) {
            if ((word(at) & kExtended) != 0) {
                return TimeOut::Again;
            }
            word(at) |= kExtended;
            return TimeOut::First;
        }
    }
    return TimeOut::NotHeld;
}

QV_LOCKED_CODE void HoldBackQueue::reset() {
    TRACE_SCOPE("HoldBackQueue", "reset");
    qvthreads::MutexLock lock(mutex_);
    inFlight_ = false;
    head_ = 0;
    tail_ = 0;
}

}  // namespace qvdskpd
