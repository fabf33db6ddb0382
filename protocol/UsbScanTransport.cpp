/*
 * Carries a camera's traffic through the USB still-image driver on two handles to the same device.
 * open() narrows the port name, opens both handles and asks for the bulk packet size; then
 * write(), read() and readWithin() use the data handle, while waitForEvent() blocks on the event
 * handle alone. Failed opens, transfers and waits are thrown as PTP_COMM codes. close(), which the
 * destructor also calls, cancels pending transfers before it releases the handles.
 */
#include "protocol/UsbScanTransport.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/Trace.h"
#include "platform/usbscan/usbscan.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/wide.h"
#include "protocol/PtpCommErrors.h"

namespace {

// open() calls this twice for one device, so both share flags are needed: without them the second
// open would be refused while the first handle is held.
HANDLE openDevice(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
}

// The last error is read first because tracing may change it. Call this straight after the failed
// call, or restore the code beforehand as readWithin() does.
[[noreturn]] void throwIoFailure() {
    const DWORD error = GetLastError();
    TRACE("I/O failed, error %u", error);
    throw error == ERROR_INVALID_HANDLE ? PTP_COMM_INVALID_HANDLE : PTP_COMM_IO_FAILED;
}

}  // namespace

UsbScanTransport::UsbScanTransport() = default;

UsbScanTransport::~UsbScanTransport() {
    TRACE_SCOPE("UsbScanTransport", "~UsbScanTransport");
    close();
}

void UsbScanTransport::open(const WideString& portName) {
    TRACE_SCOPE("UsbScanTransport", "open");
    // A name of one character or none skips the conversion: deviceName_ keeps what an earlier
    // open() stored, or is empty on a fresh object, which fails below.
    if (portName.length() > 1) {
        // Zero-filled and one byte longer than wcstombs may write: a conversion that uses all 19
        // bytes adds no terminator, so the twentieth byte serves as one.
        char name[kMaxDeviceName + 1] = {};
        // A name the locale cannot express opens nothing rather than a
        // device whose name is a fragment of it.
        if (wcstombs(name, portName.text(), kMaxDeviceName) == static_cast<size_t>(-1)) {
            name[0] = '\0';
        }
        std::memcpy(deviceName_, name, sizeof deviceName_);
    }
    TRACE("device name %s", deviceName_);
    if (deviceName_[0] == '\0') {
        throw PTP_COMM_OPEN_FAILED;
    }
    dataHandle_.reset(openDevice(deviceName_));
    if (!dataHandle_.valid()) {
        dataHandle_.reset();
        TRACE("cannot open data handle, error %u", GetLastError());
        throw PTP_COMM_OPEN_FAILED;
    }
    eventHandle_.reset(openDevice(deviceName_));
    if (!eventHandle_.valid()) {
        eventHandle_.reset();
        TRACE("cannot open event handle, error %u", GetLastError());
        throw PTP_COMM_OPEN_FAILED;
    }
    readPipeConfiguration();
}

// Takes the size of the first bulk pipe. With no answer or no such pipe, open() still succeeds and
// bulkPacketSize_ keeps its value, 64 on a fresh object.
void UsbScanTransport::readPipeConfiguration() {
    USBSCAN_PIPE_CONFIGURATION configuration{};
    DWORD returned = 0;
    if (!DeviceIoControl(dataHandle_.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0,
                         &configuration, sizeof configuration, &returned, nullptr)) {
        TRACE("no pipe configuration, error %u", GetLastError());
        return;
    }
    const ULONG pipes = std::min<ULONG>(configuration.NumberOfPipes, MAX_NUM_PIPES);
    for (ULONG i = 0; i < pipes; ++i) {
        if (configuration.PipeInfo[i].PipeType == USBSCAN_PIPE_BULK) {
            bulkPacketSize_ = configuration.PipeInfo[i].MaximumPacketSize;
            TRACE("bulk packet size %u", bulkPacketSize_);
            return;
        }
    }
}

void UsbScanTransport::close() {
    TRACE_SCOPE("UsbScanTransport", "close");
    // The cancel needs a live handle, so it precedes the resets.
    if (dataHandle_.valid()) {
        DWORD pipe = ALL_PIPE;
        DWORD returned = 0;
        DeviceIoControl(dataHandle_.get(), IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0,
                        &returned, nullptr);
    }
    dataHandle_.reset();
    eventHandle_.reset();
}

BOOL UsbScanTransport::write(const void* bytes, DWORD count) {
    TRACE_SCOPE("UsbScanTransport", "write");
    if (!dataHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    DWORD written = 0;
    if (!WriteFile(dataHandle_.get(), bytes, count, &written, nullptr)) {
        throwIoFailure();
    }
    return TRUE;
}

BOOL UsbScanTransport::read(void* destination, DWORD maximum, DWORD& received) {
    TRACE_SCOPE("UsbScanTransport", "read");
    if (!dataHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    received = 0;
    if (!ReadFile(dataHandle_.get(), destination, maximum, &received, nullptr)) {
        throwIoFailure();
    }
    return TRUE;
}

BOOL UsbScanTransport::waitForEvent(void* destination, DWORD size) {
    TRACE_SCOPE("UsbScanTransport", "waitForEvent");
    if (!eventHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    DWORD returned = 0;
    if (!DeviceIoControl(eventHandle_.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, destination,
                         size, &returned, nullptr)) {
        TRACE("event wait failed, error %u", GetLastError());
        throw PTP_COMM_IO_FAILED;
    }
    return TRUE;
}

DWORD UsbScanTransport::maxPacketSize() {
    TRACE_SCOPE("UsbScanTransport", "maxPacketSize");
    return bulkPacketSize_;
}

bool UsbScanTransport::setReadIdleLimit(DWORD milliseconds) {
    DWORD returned = 0;
    return DeviceIoControl(dataHandle_.get(), IOCTL_SET_READ_IDLE_LIMIT, &milliseconds,
                           sizeof milliseconds, nullptr, 0, &returned, nullptr) != FALSE;
}

// Silence is not a failure: an idle timeout returns TRUE with received at 0, so callers must look
// at the count.
BOOL UsbScanTransport::readWithin(void* destination, DWORD maximum, DWORD& received,
                                  DWORD idleMilliseconds) {
    TRACE_SCOPE("UsbScanTransport", "readWithin");
    if (!dataHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    received = 0;
    // 0 would select the driver's default, so a request for 0 ms becomes 1. If the limit is
    // refused, the read still runs.
    const bool bounded = setReadIdleLimit(std::max<DWORD>(idleMilliseconds, 1));
    const BOOL ok = ReadFile(dataHandle_.get(), destination, maximum, &received, nullptr);
    // Saved before setReadIdleLimit(0), whose driver call can overwrite the last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (bounded) {
        setReadIdleLimit(0);
    }
    if (!ok) {
        if (error == ERROR_SEM_TIMEOUT) {
            received = 0;
            return TRUE;  // quiet for the time asked
        }
        SetLastError(error);
        throwIoFailure();
    }
    return TRUE;
}

void UsbScanTransport::cancelReads() {
    TRACE_SCOPE("UsbScanTransport", "cancelReads");
    if (!dataHandle_.valid()) {
        return;
    }
    // The read pipe only: the event handle's wait goes on.
    DWORD pipe = READ_DATA_PIPE;
    DWORD returned = 0;
    DeviceIoControl(dataHandle_.get(), IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0, &returned,
                    nullptr);
}
