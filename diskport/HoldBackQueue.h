// The request path's one-at-a-time rule: the SCSI request in flight, and
// those that arrived meanwhile. Lives in locked memory with the rest of the
// port's state.
#pragma once

#include "platform/threads/ThreadSafety.h"
#include "platform/win98/ios.h"

namespace qvdskpd {

// SCSI requests that arrive while one is in flight wait here, in arrival
// order, linked through their IOR_private_port field.
class HoldBackQueue {
public:
    // What a time-out of a request means to the queue.
    enum class TimeOut {
        NotHeld,  // the request does not wait here
        First,    // its first time-out while waiting: it gets its timer back
        Again,    // it ran out once more while waiting: given up
    };

    // True when the request may start now; false when it was queued.
    bool admit(IOP* iop);
    // Called when the request in flight is done: the next one to start, or
    // nullptr (and nothing is in flight any more). makeCurrent runs on it
    // before it leaves the queue, so a time-out finds it waiting or current.
    IOP* next(void (*makeCurrent)(IOP*));
    // Records a time-out of the request, which counts only while it waits.
    TimeOut timeOut(ULONG iop);
    void reset();

private:
    qvthreads::Mutex mutex_;  // stands for interrupts disabled around the hand-over
    bool inFlight_ QV_GUARDED_BY(mutex_) = false;
    ULONG head_ QV_GUARDED_BY(mutex_) = 0;
    ULONG tail_ QV_GUARDED_BY(mutex_) = 0;
};

}  // namespace qvdskpd
