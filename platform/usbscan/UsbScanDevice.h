// One open handle on a still-image device: the file object behind the handle
// CreateFileA returns. It owns the backend, answers the control requests, and
// remembers when the device went away so that the handle stays dead.
#pragma once

#include <atomic>
#include <memory>

#include "platform/usbscan/PipeCancellation.h"
#include "platform/usbscan/UsbScanBackend.h"
#include "platform/win32/KernelObject.h"

namespace usbscan {

class UsbScanDevice final : public win32::FileObject,
                            public CloseWatch,
                            public std::enable_shared_from_this<UsbScanDevice> {
public:
    UsbScanDevice(std::unique_ptr<UsbScanBackend> backend,
                  std::shared_ptr<PipeCancellation> cancellation);

    // Reads, writes and event waits pend (ERROR_IO_PENDING) when their
    // request may not wait and they would have to: a read that finds no byte
    // of the device's waiting, a write the device cannot start taking at
    // once, every event wait.
    DWORD read(void* buffer, DWORD size, DWORD& transferred, win32::IoRequest& request) override;
    DWORD write(const void* buffer, DWORD size, DWORD& transferred,
                win32::IoRequest& request) override;
    DWORD ioControl(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                    DWORD& returned, win32::IoRequest& request) override;

    // The handle table holds one reference and each operation in progress
    // one more (win32 takes it for the call); when only the operations'
    // references are left, the handle has been closed.
    bool handleClosed() const override;

private:
    // Counts an operation in progress.
    class InProgress {
    public:
        explicit InProgress(std::atomic<long>& count) : count_(count) { ++count_; }
        ~InProgress() { --count_; }
        InProgress(const InProgress&) = delete;
        InProgress& operator=(const InProgress&) = delete;

    private:
        std::atomic<long>& count_;
    };

    DWORD getPipeConfiguration(void* output, DWORD outputSize, DWORD& returned) const;
    DWORD waitOnDeviceEvent(void* output, DWORD outputSize, DWORD& returned,
                            const win32::IoRequest& request);
    DWORD cancelIo(const void* input, DWORD inputSize);
    // Passes status on, and marks the device gone when it says so.
    DWORD noteGone(DWORD status);

    std::unique_ptr<UsbScanBackend> backend_;
    std::shared_ptr<PipeCancellation> cancellation_;
    std::atomic<bool> gone_{false};
    std::atomic<long> inProgress_{0};
};

}  // namespace usbscan
