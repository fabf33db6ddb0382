// The USB device a bridge serves: found by bus and address, opened, and
// the camera's interface claimed (a kernel driver on it is detached while
// the bridge runs), through libusb-1.0.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>

#include "platform/usbbridge/InterfaceChoice.h"
#include "platform/usbscan/BridgeLaunch.h"

namespace usbbridge {

class ClaimedDevice {
public:
    // nullptr with status set (NoDevice, AccessDenied, InUse, Unsuitable,
    // Failed) when the device cannot be served.
    static std::unique_ptr<ClaimedDevice> open(libusb_context* context, std::uint8_t bus,
                                               std::uint8_t address,
                                               usbscan::bridge::Status& status);
    ~ClaimedDevice();
    ClaimedDevice(const ClaimedDevice&) = delete;
    ClaimedDevice& operator=(const ClaimedDevice&) = delete;

    libusb_device_handle* handle() const { return handle_; }
    libusb_device* device() const { return libusb_get_device(handle_); }
    const InterfaceInfo& interface() const { return interface_; }
    const Pipes& pipes() const { return pipes_; }

private:
    ClaimedDevice(libusb_device_handle* handle, InterfaceInfo interface)
        : handle_(handle), interface_(std::move(interface)), pipes_(pipesOf(interface_)) {}

    libusb_device_handle* handle_;
    InterfaceInfo interface_;
    Pipes pipes_;
};

}  // namespace usbbridge
