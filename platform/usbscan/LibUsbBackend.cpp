/*
 * Turns libusb's asynchronous transfers into blocking pipe operations that a cancel can end.
 * Opening a backend looks up the bus and address in a process-wide table and shares the
 * LibUsbDevice found there, or opens and claims a new one. Reads, writes and event waits then go
 * to that device's transfer(), each with the endpoint address picked when the device was opened.
 * The libusb context, handle and claim belong to the device object and are given up with the last
 * backend holding it.
 */
#include "platform/usbscan/LibUsbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win32/errors.h"

namespace usbscan {

// One opened and claimed USB device, shared by the handles open on it.
class LibUsbDevice {
public:
    // Fills a new object step by step, so an early return at any stage leaves the destructor to
    // undo just the steps that succeeded.
    static std::shared_ptr<LibUsbDevice> open(std::uint8_t bus, std::uint8_t address, DWORD& error);
    ~LibUsbDevice();
    LibUsbDevice(const LibUsbDevice&) = delete;
    LibUsbDevice& operator=(const LibUsbDevice&) = delete;

    // One transfer on endpoint; bounded transfers give up after
    // kTransferTimeout. A cancelled or timed-out transfer is cancelled in
    // libusb and waited for before returning.
    DWORD transfer(std::uint8_t endpoint, bool interrupt, void* buffer, DWORD size,
                   DWORD& transferred, const PipeCancellation::Ticket& ticket, bool bounded);

    // Holds the endpoints of the chosen setting in descriptor order, including those that fill
    // none of the address slots below.
    std::vector<wire::EndpointDescriptor> endpoints;
    UCHAR interfaceNumber = 0;
    std::uint8_t bulkOut = 0;  // 0: none
    std::uint8_t bulkIn = 0;
    std::uint8_t interruptIn = 0;

private:
    LibUsbDevice() = default;
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    // Kept apart from handle_ because a claim can fail on an open handle, and then there is no
    // interface to release.
    bool claimed_ = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// Used for claiming and submitting; open() maps failures to find or open the device itself. A busy
// interface, one claimed elsewhere, reads as access denied.
DWORD errorFor(int status) {
    switch (status) {
        case LIBUSB_ERROR_NO_DEVICE:
            return ERROR_DEVICE_NOT_CONNECTED;
        case LIBUSB_ERROR_ACCESS:
        case LIBUSB_ERROR_BUSY:
            return ERROR_ACCESS_DENIED;
        case LIBUSB_ERROR_NOT_FOUND:
            return ERROR_FILE_NOT_FOUND;
        case LIBUSB_ERROR_NO_MEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_IO_DEVICE;
    }
}

// Runs inside libusb's event handling, for cancelled and failed transfers as well as completed
// ones. The flag it sets is the local variable that transfer() waits on.
void LIBUSB_CALL transferDone(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
}

}  // namespace

std::shared_ptr<LibUsbDevice> LibUsbDevice::open(std::uint8_t bus, std::uint8_t address,
                                                 DWORD& error) {
    std::shared_ptr<LibUsbDevice> device(new LibUsbDevice);
    error = ERROR_FILE_NOT_FOUND;
    // After a failed start the context is put back to null, because the destructor hands any
    // non-null context to libusb_exit.
    if (libusb_init(&device->context_) != 0) {
        device->context_ = nullptr;
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(device->context_, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == bus &&
            libusb_get_device_address(list[i]) == address) {
            found = list[i];
            break;
        }
    }
    // A failed listing gives a negative count, so the search loop does not run and the device
    // counts as not found.
    int status = found != nullptr ? libusb_open(found, &device->handle_) : LIBUSB_ERROR_NOT_FOUND;
    libusb_config_descriptor* config = nullptr;
    if (status == 0) {
        status = libusb_get_active_config_descriptor(found, &config);
    }
    // The list may go only now: found points into it, and both the open and the configuration
    // query above need it.
    if (count >= 0) {
        libusb_free_device_list(list, 1);  // an open handle keeps its device
    }
    if (status != 0) {
        error = status == LIBUSB_ERROR_ACCESS ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    const bool hasInterface = config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0;
    if (hasInterface) {
        const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
        device->interfaceNumber = setting.bInterfaceNumber;
        for (int i = 0; i < setting.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& e = setting.endpoint[i];
            device->endpoints.push_back(
                {e.bEndpointAddress, e.bmAttributes, e.wMaxPacketSize, e.bInterval});
            // For example, address 0x81 with attributes 0x02 is a bulk endpoint with the IN bit
            // set and goes to bulkIn. Control, isochronous and interrupt-out endpoints get no
            // slot.
            const bool in = (e.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            const int type = e.bmAttributes & 3;
            std::uint8_t* slot = nullptr;
            if (type == LIBUSB_TRANSFER_TYPE_BULK) {
                slot = in ? &device->bulkIn : &device->bulkOut;
            } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
                slot = &device->interruptIn;
            }
            if (slot != nullptr && *slot == 0) {
                *slot = e.bEndpointAddress;  // the first of its kind
            }
        }
    }
    libusb_free_config_descriptor(config);
    if (!hasInterface) {
        error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    // Must come before the claim: with this set, libusb detaches a kernel driver when claiming and
    // attaches it again on release. The result is ignored, so where this is unsupported the claim
    // itself decides.
    libusb_set_auto_detach_kernel_driver(device->handle_, 1);
    status = libusb_claim_interface(device->handle_, device->interfaceNumber);
    if (status != 0) {
        error = errorFor(status);
        return nullptr;
    }
    device->claimed_ = true;
    error = ERROR_SUCCESS;
    return device;
}

// The order matters: the interface is released through the handle, and the handle must be closed
// before its context ends.
LibUsbDevice::~LibUsbDevice() {
    if (claimed_) {
        libusb_release_interface(handle_, interfaceNumber);
    }
    if (handle_ != nullptr) {
        libusb_close(handle_);
    }
    if (context_ != nullptr) {
        libusb_exit(context_);
    }
}

// Submits one transfer with no libusb timeout and keeps the time limit in its own loop. It must
// not return while the transfer is pending, since libusb still uses the caller's buffer and the
// local completion flag.
DWORD LibUsbDevice::transfer(std::uint8_t endpoint, bool interrupt, void* buffer, DWORD size,
                             DWORD& transferred, const PipeCancellation::Ticket& ticket,
                             bool bounded) {
    transferred = 0;
    if (endpoint == 0) {
        return ERROR_NOT_SUPPORTED;  // the device has no such pipe
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    int completed = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // libusb counts in int; a larger request is served short.
    size = std::min<DWORD>(size, static_cast<DWORD>(std::numeric_limits<int>::max()));
    if (interrupt) {
        libusb_fill_interrupt_transfer(transfer, handle_, endpoint, bytes, static_cast<int>(size),
                                       transferDone, &completed, 0);
    } else {
        libusb_fill_bulk_transfer(transfer, handle_, endpoint, bytes, static_cast<int>(size),
                                  transferDone, &completed, 0);
    }
    // A transfer that was never submitted gets no callback, so it is freed here instead of being
    // waited for.
    if (const int status = libusb_submit_transfer(transfer); status != 0) {
        libusb_free_transfer(transfer);
        return errorFor(status);
    }
    const auto start = Clock::now();
    DWORD reason = ERROR_SUCCESS;  // why we cancelled, if we did
    // Goes on after a cancel request until the callback has run; the request alone does not end
    // the transfer.
    while (completed == 0) {
        timeval slice{0, static_cast<long>(std::chrono::microseconds(kWaitSlice).count())};
        // Threads using the same device share its context, so another one may handle this
        // transfer's completion. Passing the flag lets libusb notice that rather than wait for an
        // event already handled.
        libusb_handle_events_timeout_completed(context_, &slice, &completed);
        // The first reason is kept, so the cancel is requested once and a later timeout cannot
        // replace an abort.
        if (completed == 0 && reason == ERROR_SUCCESS) {
            if (ticket.cancelled()) {
                reason = ERROR_OPERATION_ABORTED;
            } else if (bounded && Clock::now() - start >= kTransferTimeout) {
                reason = ERROR_SEM_TIMEOUT;
            }
            if (reason != ERROR_SUCCESS) {
                libusb_cancel_transfer(transfer);
            }
        }
    }
    transferred = static_cast<DWORD>(transfer->actual_length);
    DWORD result = ERROR_SUCCESS;
    // The final status decides, not the cancel request: a transfer that completed before the
    // cancel took effect still succeeds. If 512 of 4096 bytes came before the timeout, the result
    // is success with 512; with none it is ERROR_SEM_TIMEOUT; after an abort it is
    // ERROR_OPERATION_ABORTED either way.
    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            break;
        case LIBUSB_TRANSFER_CANCELLED:
        case LIBUSB_TRANSFER_TIMED_OUT:
            // What did arrive before a timeout is handed over as a short transfer.
            result = reason == ERROR_OPERATION_ABORTED ? ERROR_OPERATION_ABORTED
                     : transferred != 0                ? ERROR_SUCCESS
                                                       : ERROR_SEM_TIMEOUT;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            result = ERROR_DEVICE_NOT_CONNECTED;
            break;
        // A stalled endpoint stays halted until cleared, so it is cleared for the next transfer
        // while this one still fails.
        case LIBUSB_TRANSFER_STALL:
            libusb_clear_halt(handle_, endpoint);
            result = ERROR_IO_DEVICE;
            break;
        default:
            result = ERROR_IO_DEVICE;
            break;
    }
    libusb_free_transfer(transfer);
    return result;
}

// The lock is held through the whole open, so two callers asking for one device cannot both try to
// claim it. The table holds weak pointers and therefore does not keep a device open itself.
std::unique_ptr<LibUsbBackend> LibUsbBackend::open(std::uint8_t bus, std::uint8_t address,
                                                   DWORD& error) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::weak_ptr<LibUsbDevice>> opened;
    std::lock_guard<std::mutex> guard(mutex);
    std::shared_ptr<LibUsbDevice> device = opened[{bus, address}].lock();
    if (device == nullptr) {
        device = LibUsbDevice::open(bus, address, error);
        if (device == nullptr) {
            // The lookup above created an empty entry, which is removed again when the open fails.
            opened.erase({bus, address});
            return nullptr;
        }
        opened[{bus, address}] = device;
    }
    error = ERROR_SUCCESS;
    return std::unique_ptr<LibUsbBackend>(new LibUsbBackend(std::move(device)));
}

LibUsbBackend::LibUsbBackend(std::shared_ptr<LibUsbDevice> device) : device_(std::move(device)) {}

LibUsbBackend::~LibUsbBackend() = default;

// The reference stays valid while this backend lives, since it holds a share of the device.
const std::vector<wire::EndpointDescriptor>& LibUsbBackend::endpoints() const {
    return device_->endpoints;
}

UCHAR LibUsbBackend::interfaceNumber() const {
    return device_->interfaceNumber;
}

DWORD LibUsbBackend::readBulk(void* buffer, DWORD size, DWORD& transferred,
                              const PipeCancellation::Ticket& ticket) {
    return device_->transfer(device_->bulkIn, false, buffer, size, transferred, ticket, true);
}

DWORD LibUsbBackend::writeBulk(const void* buffer, DWORD size, DWORD& transferred,
                               const PipeCancellation::Ticket& ticket) {
    // libusb only reads from an OUT transfer's buffer.
    return device_->transfer(device_->bulkOut, false, const_cast<void*>(buffer), size, transferred,
                             ticket, true);
}

DWORD LibUsbBackend::waitInterrupt(void* buffer, DWORD size, DWORD& transferred,
                                   const PipeCancellation::Ticket& ticket) {
    // Unbounded, as an event may be long in coming: the wait ends with data, a cancel, a closed
    // handle or a device error.
    return device_->transfer(device_->interruptIn, true, buffer, size, transferred, ticket, false);
}

}  // namespace usbscan
