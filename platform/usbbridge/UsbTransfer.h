// One libusb transfer the bridge reuses: its buffer, its endpoint and what
// to do when it comes back. Completions run inside libusb's event handling,
// on the bridge's one thread.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace usbbridge {

class UsbTransfer {
public:
    using Done = std::function<void(UsbTransfer&)>;

    // type: LIBUSB_TRANSFER_TYPE_BULK or LIBUSB_TRANSFER_TYPE_INTERRUPT.
    UsbTransfer(libusb_device_handle* handle, std::uint8_t endpoint, std::uint8_t type, Done done);
    ~UsbTransfer();
    UsbTransfer(const UsbTransfer&) = delete;
    UsbTransfer& operator=(const UsbTransfer&) = delete;

    // Out: sends bytes. In: receives up to size bytes. timeout 0 waits for
    // ever. A libusb error code, 0 when submitted.
    int submitOut(std::vector<std::uint8_t> bytes, unsigned timeoutMs);
    int submitIn(std::size_t size, unsigned timeoutMs);
    void cancel();

    bool inFlight() const { return inFlight_; }
    bool cancelled() const { return cancelRequested_; }
    libusb_transfer_status status() const { return transfer_->status; }
    const std::uint8_t* data() const { return buffer_.data(); }
    std::size_t received() const { return static_cast<std::size_t>(transfer_->actual_length); }
    std::uint8_t endpoint() const { return transfer_->endpoint; }

    int tag = 0;  // whose transfer this is (a connection)

private:
    static void LIBUSB_CALL completed(libusb_transfer* transfer);
    int submit(unsigned timeoutMs);

    libusb_transfer* transfer_;
    std::vector<std::uint8_t> buffer_;
    Done done_;
    bool inFlight_ = false;
    bool cancelRequested_ = false;
};

}  // namespace usbbridge
