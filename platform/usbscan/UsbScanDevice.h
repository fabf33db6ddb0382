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

class UsbScanDevice final : public win32::FileObject {
public:
    UsbScanDevice(std::unique_ptr<UsbScanBackend> backend,
                  std::shared_ptr<PipeCancellation> cancellation);

    DWORD read(void* buffer, DWORD size, DWORD& transferred) override;
    DWORD write(const void* buffer, DWORD size, DWORD& transferred) override;
    DWORD ioControl(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                    DWORD& returned) override;

private:
    DWORD getPipeConfiguration(void* output, DWORD outputSize, DWORD& returned) const;
    DWORD waitOnDeviceEvent(void* output, DWORD outputSize, DWORD& returned);
    DWORD cancelIo(const void* input, DWORD inputSize);
    // Passes status on, and marks the device gone when it says so.
    DWORD noteGone(DWORD status);

    std::unique_ptr<UsbScanBackend> backend_;
    std::shared_ptr<PipeCancellation> cancellation_;
    std::atomic<bool> gone_{false};
};

}  // namespace usbscan
