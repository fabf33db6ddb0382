// Global state of the port driver, shared by the event handlers and the
// request path. All of it lives in locked memory.
#pragma once

#include <atomic>

#include "platform/threads/ThreadSafety.h"
#include "platform/win98/ios.h"
#include "platform/win98/scsi.h"
#include "platform/win98/storage.h"
#include "platform/win98/wdm.h"

namespace qvdskpd {

// The one in-flight SCSI request's bookkeeping, handed from step to step.
struct RequestRecord {
    ULONG controlCode;
    ULONG commandBlock;
    ULONG commandBlockLength;
    ULONG dataBuffer;
    ULONG transferLength;
    NTSTATUS dataStatus;
    ULONG iop;
    ULONG srb;
    NTSTATUS senseStatus;
    ULONG workItem;
};

// SCSI requests that arrive while one is in flight wait here, in arrival
// order, linked through their IOR_private_port field.
class HoldBackQueue {
public:
    // True when the request may start now; false when it was queued.
    bool admit(IOP* iop);
    // Called when the request in flight is done: the next one to start, or
    // nullptr (and nothing is in flight any more). makeCurrent runs on it
    // before it leaves the queue, so a time-out finds it waiting or current.
    IOP* next(void (*makeCurrent)(IOP*));
    // Whether the request waits here.
    bool holds(ULONG iop);
    void reset();

private:
    qvthreads::Mutex mutex_;  // stands for interrupts disabled around the hand-over
    bool inFlight_ QV_GUARDED_BY(mutex_) = false;
    ULONG head_ QV_GUARDED_BY(mutex_) = 0;
    ULONG tail_ QV_GUARDED_BY(mutex_) = 0;
};

struct PortState {
    std::atomic<LONG> deviceCount;
    ULONG linkPresent;
    std::atomic<ULONG> currentRequest;
    std::atomic<ULONG> timeoutExtended;
    ULONG lastConfiguredDcb;

    // Storage link.
    ULONG fileObject;
    ULONG deviceObject;
    ULONG irpA;
    ULONG irpB;
    ULONG event;
    ULONG workItem;

    RequestRecord record;
    STORAGE_COMMAND_BLOCK commandBlock;
    ULONG savedDataBuffer;
    ULONG bounceBuffer;
    HoldBackQueue held;
};

extern PortState g_port;

// The link is usable once opened and all of its objects exist.
bool linkReady();

}  // namespace qvdskpd
