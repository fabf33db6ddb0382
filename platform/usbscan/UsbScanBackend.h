// What the device core needs from one kind of port: bulk transfers, interrupt
// waits and the endpoint descriptors. Each open handle has its own backend.
#pragma once

#include <chrono>
#include <vector>

#include "platform/usbscan/PipeCancellation.h"
#include "platform/usbscan/SocketWire.h"
#include "platform/win32/types.h"

namespace usbscan {

// A bulk transfer that moves no byte for this long fails with
// ERROR_SEM_TIMEOUT, so a silent camera never hangs the driver.
inline constexpr std::chrono::milliseconds kTransferTimeout{3000};
// Waits are cut into slices of this length; a cancel is noticed between
// slices.
inline constexpr std::chrono::milliseconds kWaitSlice{100};

class UsbScanBackend {
public:
    virtual ~UsbScanBackend() = default;

    virtual const std::vector<wire::EndpointDescriptor>& endpoints() const = 0;
    virtual UCHAR interfaceNumber() const = 0;

    // Each returns ERROR_SUCCESS or a system error code. ERROR_DEVICE_NOT_CONNECTED
    // means the device is gone for good.
    //
    // Bytes of one bulk-in transfer only: at most size bytes, never past the
    // transfer's end. size is above zero. The read ends after idleLimit
    // without a byte (at most kTransferTimeout).
    virtual DWORD readBulk(void* buffer, DWORD size, DWORD& transferred,
                           const PipeCancellation::Ticket& ticket,
                           std::chrono::milliseconds idleLimit) = 0;
    virtual DWORD writeBulk(const void* buffer, DWORD size, DWORD& transferred,
                            const PipeCancellation::Ticket& ticket) = 0;
    // Waits without a time limit for the next interrupt transfer and copies
    // up to size bytes of it.
    virtual DWORD waitInterrupt(void* buffer, DWORD size, DWORD& transferred,
                                const PipeCancellation::Ticket& ticket) = 0;
    // A cancel of the data pipes: tells the device to give up what it still
    // has in flight for this handle. Never blocks for long; the tickets of
    // this process's operations are made stale by the caller.
    virtual void cancelTransfers() = 0;
};

}  // namespace usbscan
