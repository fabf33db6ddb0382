// The backend that reaches a real camera through libusb-1.0: interface 0,
// its first bulk-out and bulk-in endpoints for writes and reads, its
// interrupt-in endpoint for event waits. Transfers are asynchronous so that a
// cancel or the transfer timeout can end them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usbscan/UsbScanBackend.h"

namespace usbscan {

class LibUsbDevice;

class LibUsbBackend final : public UsbScanBackend {
public:
    // The device at bus/address; handles on one device share one claim.
    // nullptr with error set (ERROR_FILE_NOT_FOUND when there is no such
    // device or libusb cannot start).
    static std::unique_ptr<LibUsbBackend> open(std::uint8_t bus, std::uint8_t address,
                                               DWORD& error);
    ~LibUsbBackend() override;

    const std::vector<wire::EndpointDescriptor>& endpoints() const override;
    UCHAR interfaceNumber() const override;

    DWORD readBulk(void* buffer, DWORD size, DWORD& transferred,
                   const PipeCancellation::Ticket& ticket) override;
    DWORD writeBulk(const void* buffer, DWORD size, DWORD& transferred,
                    const PipeCancellation::Ticket& ticket) override;
    DWORD waitInterrupt(void* buffer, DWORD size, DWORD& transferred,
                        const PipeCancellation::Ticket& ticket) override;

private:
    explicit LibUsbBackend(std::shared_ptr<LibUsbDevice> device);
    std::shared_ptr<LibUsbDevice> device_;
};

}  // namespace usbscan
