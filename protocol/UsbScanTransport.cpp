/*
 * Talks to the camera through two handles on the same device: an overlapped one for bulk data and
 * control calls, and a synchronous one for event waits. Each operation on the data handle is
 * wrapped in a DataCall, which waits for its end and yields the error code and byte count. open()
 * must succeed before data can move; the transfer methods throw when their handle is not valid.
 * Failures reach the caller as _PTPCommErrors values, while close() and cancelReads() ignore the
 * result of their cancel request.
 */
#include "protocol/UsbScanTransport.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/Trace.h"
#include "platform/usbscan/usbscan.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/wide.h"
#include "platform/win32/windows.h"
#include "protocol/PtpCommErrors.h"

namespace {

// Read and write sharing is what lets open() hold two handles on one device at the same time.
HANDLE openDevice(const char* name, DWORD flags) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM | flags, nullptr);
}

// Only an invalid handle keeps its own code; other system errors become PTP_COMM_IO_FAILED, with
// the number left in the trace.
[[noreturn]] void throwIoFailure(DWORD error) {
    TRACE("I/O failed, error %u", static_cast<unsigned>(error));
    throw error == ERROR_INVALID_HANDLE ? PTP_COMM_INVALID_HANDLE : PTP_COMM_IO_FAILED;
}

}  // namespace

// One overlapped call on the data handle. When the object goes the call has
// ended, whatever happened: one still pending is cancelled and waited for,
// so nothing writes to its buffer or its OVERLAPPED afterwards.
class UsbScanTransport::DataCall {
public:
    // The system holds the address of overlapped_ until the call ends, so the object must stay
    // where it is; hence no copying.
    DataCall(HANDLE handle, HANDLE event) : handle_(handle) { overlapped_.hEvent = event; }
    ~DataCall() {
        if (pending_) {
            // The cancel is only a request. The wait that follows is what guarantees that the
            // system has finished with the memory.
            CancelIoEx(handle_, &overlapped_);
            DWORD moved = 0;
            GetOverlappedResult(handle_, &overlapped_, &moved, TRUE);
        }
    }
    DataCall(const DataCall&) = delete;
    DataCall& operator=(const DataCall&) = delete;

    OVERLAPPED* overlapped() { return &overlapped_; }

    // Ends the call that returned started: waits for it (cancelling it
    // after milliseconds, unless INFINITE) and returns its error code,
    // ERROR_SUCCESS on success, with the bytes it moved.
    DWORD finish(BOOL started, DWORD& moved, DWORD milliseconds = INFINITE) {
        moved = 0;
        if (!started) {
            // Must be read before any other system call can replace it. ERROR_IO_PENDING is the
            // normal answer of an overlapped call; other codes mean that nothing was started.
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return error;
            }
            pending_ = true;
            // With a limit of 500, a call still running after 500 ms is cancelled, and the wait
            // below then returns once the cancel has taken effect.
            if (milliseconds != INFINITE &&
                WaitForSingleObject(overlapped_.hEvent, milliseconds) != WAIT_OBJECT_0) {
                // It may have ended meanwhile (ERROR_NOT_FOUND): then its
                // result stands.
                CancelIoEx(handle_, &overlapped_);
            }
        }
        // Also used when the call succeeded at once: callers pass nullptr for the byte count, so
        // this is where the count comes from. A cancelled call normally yields
        // ERROR_OPERATION_ABORTED here.
        const BOOL ok = GetOverlappedResult(handle_, &overlapped_, &moved, TRUE);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        pending_ = false;
        return error;
    }

private:
    HANDLE handle_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
};

UsbScanTransport::UsbScanTransport() = default;

UsbScanTransport::~UsbScanTransport() {
    TRACE_SCOPE("UsbScanTransport", "~UsbScanTransport");
    close();
}

void UsbScanTransport::open(const WideString& portName) {
    TRACE_SCOPE("UsbScanTransport", "open");
    // A name of one character or none leaves deviceName_ alone, so the device of an earlier open()
    // is opened again; on a new object the name is empty and open() throws.
    if (portName.length() > 1) {
        // One byte more than the conversion may write, and zero-filled, so a name that uses all 19
        // bytes is still terminated.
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
    // Created before the data handle because each DataCall needs it, the first being in
    // readPipeConfiguration() below.
    completion_.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!completion_.valid()) {
        TRACE("no event for the data handle, error %u", static_cast<unsigned>(GetLastError()));
        throw PTP_COMM_OPEN_FAILED;
    }
    dataHandle_.reset(openDevice(deviceName_, FILE_FLAG_OVERLAPPED));
    if (!dataHandle_.valid()) {
        dataHandle_.reset();
        TRACE("cannot open data handle, error %u", static_cast<unsigned>(GetLastError()));
        throw PTP_COMM_OPEN_FAILED;
    }
    eventHandle_.reset(openDevice(deviceName_, 0));
    if (!eventHandle_.valid()) {
        eventHandle_.reset();
        TRACE("cannot open event handle, error %u", static_cast<unsigned>(GetLastError()));
        throw PTP_COMM_OPEN_FAILED;
    }
    readPipeConfiguration();
}

// Failure here does not fail open(): without an answer, or without a bulk pipe in it,
// bulkPacketSize_ keeps its value, 64 on a new object. The first bulk pipe found decides, whatever
// its direction.
void UsbScanTransport::readPipeConfiguration() {
    USBSCAN_PIPE_CONFIGURATION configuration{};
    DWORD returned = 0;
    DataCall call(dataHandle_.get(), completion_.get());
    const DWORD error = call.finish(
        DeviceIoControl(dataHandle_.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &configuration,
                        sizeof configuration, nullptr, call.overlapped()),
        returned);
    if (error != ERROR_SUCCESS) {
        TRACE("no pipe configuration, error %u", static_cast<unsigned>(error));
        return;
    }
    // The driver's count is capped at the size of the PipeInfo array, so the loop cannot run past
    // it.
    const ULONG pipes = std::min<ULONG>(configuration.NumberOfPipes, MAX_NUM_PIPES);
    for (ULONG i = 0; i < pipes; ++i) {
        if (configuration.PipeInfo[i].PipeType == USBSCAN_PIPE_BULK) {
            bulkPacketSize_ = configuration.PipeInfo[i].MaximumPacketSize;
            TRACE("bulk packet size %u", static_cast<unsigned>(bulkPacketSize_));
            return;
        }
    }
}

void UsbScanTransport::close() {
    TRACE_SCOPE("UsbScanTransport", "close");
    if (dataHandle_.valid()) {
        // All pipes, where cancelReads() names the read pipe alone.
        DWORD pipe = ALL_PIPE;
        DWORD returned = 0;
        DataCall call(dataHandle_.get(), completion_.get());
        call.finish(DeviceIoControl(dataHandle_.get(), IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr,
                                    0, nullptr, call.overlapped()),
                    returned);
    }
    // The handles go after the block above, whose DataCall still needs the data handle and the
    // event. Once they are reset, a second close() skips the cancel.
    dataHandle_.reset();
    eventHandle_.reset();
    completion_.reset();
}

BOOL UsbScanTransport::write(const void* bytes, DWORD count) {
    TRACE_SCOPE("UsbScanTransport", "write");
    if (!dataHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    DWORD written = 0;
    DataCall call(dataHandle_.get(), completion_.get());
    const DWORD error = call.finish(
        WriteFile(dataHandle_.get(), bytes, count, nullptr, call.overlapped()), written);
    // Any error is thrown, so a return from here is TRUE; the number of bytes written is not
    // passed on.
    if (error != ERROR_SUCCESS) {
        throwIoFailure(error);
    }
    return TRUE;
}

BOOL UsbScanTransport::read(void* destination, DWORD maximum, DWORD& received) {
    TRACE_SCOPE("UsbScanTransport", "read");
    received = 0;
    if (!dataHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    // Bounded by the device's own transfer timeout.
    DataCall call(dataHandle_.get(), completion_.get());
    const DWORD error = call.finish(
        ReadFile(dataHandle_.get(), destination, maximum, nullptr, call.overlapped()), received);
    // Throws for ERROR_OPERATION_ABORTED too, which readWithin() accepts as a normal end.
    if (error != ERROR_SUCCESS) {
        throwIoFailure(error);
    }
    return TRUE;
}

BOOL UsbScanTransport::waitForEvent(void* destination, DWORD size) {
    TRACE_SCOPE("UsbScanTransport", "waitForEvent");
    if (!eventHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    DWORD returned = 0;
    // No DataCall here: the handle is synchronous, so the thread blocks until the driver answers.
    // Without an OVERLAPPED, Windows requires the address of returned, though its value is not
    // used.
    if (!DeviceIoControl(eventHandle_.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, destination,
                         size, &returned, nullptr)) {
        TRACE("event wait failed, error %u", static_cast<unsigned>(GetLastError()));
        throw PTP_COMM_IO_FAILED;
    }
    return TRUE;
}

DWORD UsbScanTransport::maxPacketSize() {
    TRACE_SCOPE("UsbScanTransport", "maxPacketSize");
    return bulkPacketSize_;
}

BOOL UsbScanTransport::readWithin(void* destination, DWORD maximum, DWORD& received,
                                  DWORD idleMilliseconds) {
    TRACE_SCOPE("UsbScanTransport", "readWithin");
    received = 0;
    if (!dataHandle_.valid()) {
        throw PTP_COMM_IO_FAILED;
    }
    DataCall call(dataHandle_.get(), completion_.get());
    // finish() takes INFINITE as no limit, so a caller passing it gets one millisecond less and
    // the read stays bounded.
    const DWORD error =
        call.finish(ReadFile(dataHandle_.get(), destination, maximum, nullptr, call.overlapped()),
                    received, std::min<DWORD>(idleMilliseconds, INFINITE - 1));
    // Cancelled when the time was up: quiet, or the bytes it had by then.
    if (error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED) {
        throwIoFailure(error);
    }
    return TRUE;
}

void UsbScanTransport::cancelReads() {
    TRACE_SCOPE("UsbScanTransport", "cancelReads");
    // With no open device there is nothing to cancel, so this returns where the transfer methods
    // throw.
    if (!dataHandle_.valid()) {
        return;
    }
    // The read pipe only: the event handle's wait goes on.
    DWORD pipe = READ_DATA_PIPE;
    DWORD returned = 0;
    DataCall call(dataHandle_.get(), completion_.get());
    call.finish(DeviceIoControl(dataHandle_.get(), IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0,
                                nullptr, call.overlapped()),
                returned);
}
