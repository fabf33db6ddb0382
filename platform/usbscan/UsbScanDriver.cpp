#include "platform/usbscan/UsbScanDriver.h"

#include "platform/win32/errors.h"

namespace usbscan {

std::shared_ptr<win32::FileObject> UsbScanDriver::open(const char* /*name*/, DWORD& error) {
    error = ERROR_FILE_NOT_FOUND;  // no backend is wired in yet
    return nullptr;
}

}  // namespace usbscan
