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

    DWORD read(void* buffer, DWORD size, DWORD& transferred) override;
    DWORD write(const void* buffer, DWORD size, DWORD& transferred) override;
    DWORD ioControl(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                    DWORD& returned) override;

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
    DWORD waitOnDeviceEvent(void* output, DWORD outputSize, DWORD& returned);
    DWORD cancelIo(const void* input, DWORD inputSize);
    DWORD setReadIdleLimit(const void* input, DWORD inputSize);
    // Passes status on, and marks the device gone when it says so.
    DWORD noteGone(DWORD status);

    std::unique_ptr<UsbScanBackend> backend_;
    std::shared_ptr<PipeCancellation> cancellation_;
    std::atomic<bool> gone_{false};
    std::atomic<DWORD> readIdleLimit_{0};  // milliseconds; 0: the transfer timeout
    std::atomic<long> inProgress_{0};
};

}  // namespace usbscan
