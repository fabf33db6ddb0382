#include "platform/usbscan/UsbScanDevice.h"

#include <cstring>

#include "platform/usbscan/PipeConfiguration.h"
#include "platform/usbscan/usbscan.h"
#include "platform/win32/errors.h"

namespace usbscan {

UsbScanDevice::UsbScanDevice(std::unique_ptr<UsbScanBackend> backend,
                             std::shared_ptr<PipeCancellation> cancellation)
    : backend_(std::move(backend)), cancellation_(std::move(cancellation)) {}

// The call that discovers the loss still returns ERROR_DEVICE_NOT_CONNECTED; calls that start
// afterwards see the flag and return ERROR_INVALID_HANDLE.
DWORD UsbScanDevice::noteGone(DWORD status) {
    if (status == ERROR_DEVICE_NOT_CONNECTED) {
        gone_.store(true, std::memory_order_release);
    }
    return status;
}

DWORD UsbScanDevice::read(void* buffer, DWORD size, DWORD& transferred, win32::IoRequest& request) {
    transferred = 0;
    if (gone_.load(std::memory_order_acquire)) {
        return ERROR_INVALID_HANDLE;  // the handle refers to a removed device
    }
    if (size == 0) {
        return ERROR_SUCCESS;
    }
    if (buffer == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const InProgress counted(inProgress_);
    const auto ticket = cancellation_->ticket(READ_DATA_PIPE, this, &request);
    if (!request.mayWait()) {
        // Only what the device has already sent.
        const DWORD status =
            backend_->readBulk(buffer, size, transferred, ticket, std::chrono::milliseconds(0));
        return status == ERROR_SEM_TIMEOUT ? ERROR_IO_PENDING : noteGone(status);
    }
    return noteGone(backend_->readBulk(
        buffer, size, transferred, ticket,
        std::chrono::duration_cast<std::chrono::milliseconds>(kTransferTimeout)));
}

DWORD UsbScanDevice::write(const void* buffer, DWORD size, DWORD& transferred,
                           win32::IoRequest& request) {
    transferred = 0;
    if (gone_.load(std::memory_order_acquire)) {
        return ERROR_INVALID_HANDLE;
    }
    if (buffer == nullptr && size != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    const InProgress counted(inProgress_);
    const auto ticket = cancellation_->ticket(WRITE_DATA_PIPE, this, &request);
    if (!request.mayWait()) {
        // Done at once when the device takes it at once.
        const DWORD status = backend_->writeBulk(buffer, size, transferred, ticket, false);
        return status == ERROR_SEM_TIMEOUT ? ERROR_IO_PENDING : noteGone(status);
    }
    return noteGone(backend_->writeBulk(buffer, size, transferred, ticket, true));
}

DWORD UsbScanDevice::ioControl(DWORD code, const void* input, DWORD inputSize, void* output,
                               DWORD outputSize, DWORD& returned, win32::IoRequest& request) {
    returned = 0;
    if (gone_.load(std::memory_order_acquire)) {
        return ERROR_INVALID_HANDLE;
    }
    switch (code) {
        case IOCTL_GET_PIPE_CONFIGURATION:
            return getPipeConfiguration(output, outputSize, returned);
        case IOCTL_WAIT_ON_DEVICE_EVENT:
            return request.mayWait() ? waitOnDeviceEvent(output, outputSize, returned, request)
                                     : ERROR_IO_PENDING;
        case IOCTL_CANCEL_IO:
            return cancelIo(input, inputSize);
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

DWORD UsbScanDevice::getPipeConfiguration(void* output, DWORD outputSize, DWORD& returned) const {
    if (output == nullptr || outputSize < sizeof(USBSCAN_PIPE_CONFIGURATION)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Built in a local and copied out bytewise, so the caller's buffer needs no particular
    // alignment and stays untouched on failure.
    USBSCAN_PIPE_CONFIGURATION config;
    if (!makePipeConfiguration(backend_->endpoints(), backend_->interfaceNumber(), config)) {
        return ERROR_GEN_FAILURE;  // the device reported no endpoints
    }
    std::memcpy(output, &config, sizeof config);
    returned = sizeof config;
    return ERROR_SUCCESS;
}

bool UsbScanDevice::handleClosed() const {
    // use_count reads the number of owners without adding one. With one wait running on an open
    // handle, 2 owners against 1 counted operation means open; once the table drops its reference,
    // 1 <= 1 means closed.
    return weak_from_this().use_count() <= inProgress_.load(std::memory_order_acquire);
}

DWORD UsbScanDevice::waitOnDeviceEvent(void* output, DWORD outputSize, DWORD& returned,
                                       const win32::IoRequest& request) {
    if (output == nullptr && outputSize != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // Waits without a time limit, so a close of the handle must end it too.
    const InProgress counted(inProgress_);
    const auto ticket = cancellation_->ticket(EVENT_PIPE, this, &request);
    return noteGone(backend_->waitInterrupt(output, outputSize, returned, ticket));
}

DWORD UsbScanDevice::cancelIo(const void* input, DWORD inputSize) {
    if (input == nullptr || inputSize < sizeof(DWORD)) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD pipe = 0;
    std::memcpy(&pipe, input, sizeof pipe);
    // Local tickets go stale before the device is told. A pipe value that cancel refuses returns
    // here, so nothing is sent for it.
    if (!cancellation_->cancel(pipe)) {
        return ERROR_INVALID_PARAMETER;
    }
    // The device hears of it on this handle's connection only: the event
    // pipe's interrupt reads are shared by every handle and stay.
    if (pipe != EVENT_PIPE) {
        // The call carries no pipe number, so cancelling either data pipe or ALL_PIPE sends the
        // device the same request.
        backend_->cancelTransfers();
    }
    return ERROR_SUCCESS;
}

}  // namespace usbscan
