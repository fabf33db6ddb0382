// What the device core needs from one kind of port: bulk transfers, interrupt
// waits and the endpoint descriptors. Each open handle has its own backend.
//
// Contract of every slot (SocketBackend is the implementation):
// - Callers: UsbScanDevice, for ReadFile (readBulk), WriteFile (writeBulk),
//   IOCTL_WAIT_ON_DEVICE_EVENT (waitInterrupt) and IOCTL_CANCEL_IO
//   (cancelTransfers) on the handle, from any thread of the process.
// - At the same time: readBulk, writeBulk and waitInterrupt may all run at
//   once on different threads, with cancelTransfers from yet another. Two
//   readBulk calls (or two writeBulk calls) take turns: the second waits for
//   the first, at most kTransferTimeout, and gives up sooner on a cancel.
//   endpoints() and interfaceNumber() are fixed at construction and may be
//   read from anywhere.
// - The device's messages are not lost between the two readers of the
//   stream: an interrupt that readBulk meets is queued for waitInterrupt,
//   and bulk data that waitInterrupt meets is left for the next readBulk.
// - Results are ERROR_SUCCESS or a system error code by name:
//     ERROR_DEVICE_NOT_CONNECTED  the device closed or broke the connection;
//                                 gone for good, every later call says so
//     ERROR_OPERATION_ABORTED     the ticket went stale (a cancel of the
//                                 pipe, or the handle closed)
//     ERROR_SEM_TIMEOUT           the time limit passed without a byte
// - transferred is set to 0 first and holds the bytes moved when the call
//   returns, also on a failure (only a cancelled readBulk can have moved
//   bytes before it failed).
#pragma once

#include <chrono>
#include <vector>

#include "platform/usbscan/EndpointDescriptor.h"
#include "platform/usbscan/PipeCancellation.h"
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

    // The device's endpoint descriptors, as it sent them when connected.
    virtual const std::vector<wire::EndpointDescriptor>& endpoints() const = 0;
    // The device's interface number; 0 when it sent no interface descriptor.
    virtual UCHAR interfaceNumber() const = 0;

    // Bytes of one bulk-in transfer only: at most size bytes, never past the
    // transfer's end. size is above zero. The read ends after idleLimit
    // without a byte of its transfer (at most kTransferTimeout): with
    // ERROR_SEM_TIMEOUT when none came, else ERROR_SUCCESS with the bytes
    // that did (so also when the device goes after some bytes came; the next
    // call reports the loss). An idleLimit of 0 waits for nothing, not even
    // another reader of the handle: only bytes already received are taken.
    // A cancel ends it with ERROR_OPERATION_ABORTED within one kWaitSlice;
    // bytes moved before it stay in transferred.
    virtual DWORD readBulk(void* buffer, DWORD size, DWORD& transferred,
                           const PipeCancellation::Ticket& ticket,
                           std::chrono::milliseconds idleLimit) = 0;
    // Sends size bytes as one bulk-out transfer, whole or not at all:
    // transferred is size on success, else 0. With wait, blocks while the
    // device takes no byte, at most kTransferTimeout. Without, it begins
    // only if it can at once: ERROR_SEM_TIMEOUT, nothing sent, when another
    // write has the pipe or the device has no room for a byte now; once
    // begun it is carried to its end as with wait (a transfer is never left
    // half sent for later). A transfer broken off after its first byte shuts
    // the connection (half a message cannot be taken back).
    virtual DWORD writeBulk(const void* buffer, DWORD size, DWORD& transferred,
                            const PipeCancellation::Ticket& ticket, bool wait) = 0;
    // Waits without a time limit for the next interrupt transfer and copies
    // up to size bytes of it (the rest is dropped). Ends with
    // ERROR_OPERATION_ABORTED within one kWaitSlice of a cancel, and with
    // ERROR_DEVICE_NOT_CONNECTED once the device is gone; queued interrupts
    // are handed out first.
    virtual DWORD waitInterrupt(void* buffer, DWORD size, DWORD& transferred,
                                const PipeCancellation::Ticket& ticket) = 0;
    // A cancel of the data pipes: tells the device to give up what it still
    // has in flight for this handle. May run at any time on any thread; never
    // blocks (when a write holds the connection, the request goes out when
    // that write ends, ahead of the next transfer). The tickets of this
    // process's operations are made stale by the caller.
    virtual void cancelTransfers() = 0;
};

}  // namespace usbscan
