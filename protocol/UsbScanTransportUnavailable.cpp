// The Windows build's transport until the bounded bulk reads use the
// system's overlapped I/O: no camera can be opened (1, the device cannot be
// opened), so every session ends where a missing camera ends it.
#include "platform/trace/Trace.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/UsbScanTransport.h"

UsbScanTransport::UsbScanTransport() = default;

UsbScanTransport::~UsbScanTransport() = default;

void UsbScanTransport::open(const WideString& /*portName*/) {
    TRACE_SCOPE("UsbScanTransport", "open");
    TRACE("no USB transport in this build");
    throw PTP_COMM_OPEN_FAILED;
}

void UsbScanTransport::close() {}

BOOL UsbScanTransport::write(const void* /*bytes*/, DWORD /*count*/) {
    return FALSE;
}

BOOL UsbScanTransport::read(void* /*destination*/, DWORD /*maximum*/, DWORD& received) {
    received = 0;
    return FALSE;
}

BOOL UsbScanTransport::waitForEvent(void* /*destination*/, DWORD /*size*/) {
    return FALSE;
}

DWORD UsbScanTransport::maxPacketSize() {
    return bulkPacketSize_;
}

BOOL UsbScanTransport::readWithin(void* /*destination*/, DWORD /*maximum*/, DWORD& received,
                                  DWORD /*idleMilliseconds*/) {
    received = 0;
    return FALSE;
}

void UsbScanTransport::cancelReads() {}

void UsbScanTransport::readPipeConfiguration() {}

bool UsbScanTransport::setReadIdleLimit(DWORD /*milliseconds*/) {
    return false;
}
