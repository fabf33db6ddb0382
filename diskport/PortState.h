// Global state of the port driver, shared by the event handlers and the
// request path. All of it lives in locked memory.
#pragma once

#include <atomic>

#include "diskport/HoldBackQueue.h"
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
