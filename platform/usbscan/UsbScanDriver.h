// The kernel USB still-image driver: turns a port name into an open device.
// Port names of the form "\\.\usb-BBB-DDD" (bus and device number) reach a
// real camera through the device bridge serving it; any other name reaches a
// camera simulator listening on a local socket of that name.
#pragma once

#include <memory>

#include "platform/win32/KernelObject.h"

namespace usbscan {

class UsbScanDriver {
public:
    // The device behind name, or nullptr with error set to the system error
    // code CreateFileA reports (ERROR_GEN_FAILURE for a device without a
    // bulk endpoint).
    static std::shared_ptr<win32::FileObject> open(const char* name, DWORD& error);
};

}  // namespace usbscan
