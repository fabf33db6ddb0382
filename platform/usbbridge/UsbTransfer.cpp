/*
 * Runs one reusable libusb transfer. submitOut and submitIn prepare buffer_ and share submit;
 * libusb later calls completed, which passes the object to done_. Submit again only after that,
 * since libusb uses buffer_ until then.
 */
#include "platform/usbbridge/UsbTransfer.h"

#include <limits>
#include <new>

namespace usbbridge {

UsbTransfer::UsbTransfer(libusb_device_handle* handle, std::uint8_t endpoint, std::uint8_t type,
                         Done done)
    : transfer_(libusb_alloc_transfer(0)), done_(std::move(done)) {
    if (transfer_ == nullptr) {
        throw std::bad_alloc();
    }
    transfer_->dev_handle = handle;
    transfer_->endpoint = endpoint;
    transfer_->type = type;
    transfer_->callback = &UsbTransfer::completed;
    // libusb keeps this address, so the object must stay where it was built.
    transfer_->user_data = this;
}

UsbTransfer::~UsbTransfer() {
    // One libusb never handed back (a device that vanished without a word)
    // is left to it: freeing it would let libusb write into freed memory.
    if (!inFlight_) {
        libusb_free_transfer(transfer_);
    }
}

int UsbTransfer::submitOut(std::vector<std::uint8_t> bytes, unsigned timeoutMs) {
    buffer_ = std::move(bytes);
    return submit(timeoutMs);
}

int UsbTransfer::submitIn(std::size_t size, unsigned timeoutMs) {
    buffer_.resize(size);
    return submit(timeoutMs);
}

int UsbTransfer::submit(unsigned timeoutMs) {
    if (buffer_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Set on each submit, because the move or resize before it may have changed the buffer's
    // address.
    transfer_->buffer = buffer_.data();
    transfer_->length = static_cast<int>(buffer_.size());
    transfer_->timeout = timeoutMs;
    transfer_->actual_length = 0;
    cancelRequested_ = false;
    const int result = libusb_submit_transfer(transfer_);
    // A refused transfer gets no callback, so it must not count as in flight.
    inFlight_ = result == 0;
    return result;
}

void UsbTransfer::cancel() {
    if (inFlight_ && !cancelRequested_) {
        cancelRequested_ = true;
        // This only asks: inFlight_ stays true until completed runs.
        libusb_cancel_transfer(transfer_);
    }
}

void LIBUSB_CALL UsbTransfer::completed(libusb_transfer* transfer) {
    auto* self = static_cast<UsbTransfer*>(transfer->user_data);
    // Cleared before done_, so that the handler can submit this transfer again.
    self->inFlight_ = false;
    self->done_(*self);
}

}  // namespace usbbridge
