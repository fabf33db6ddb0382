// A second process on a USB camera port for the bridge tests: its own
// connection to the bridge (or the one that starts it), making one call
// after another as a program using the device does.
//   usb_caller PORT STEP...
// Steps: open, wait (an event wait on the interrupt pipe), write (a status
// request), read. Each prints "STEP ERROR" (0 when it worked) as soon as it
// ends; the first that fails is the last. Exit code 0 when all worked, else 1.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/usbscan/usbscan.h"
#include "platform/win32/windows.h"
#include "tests/sim/TestSupport.h"

namespace {

DWORD step(const std::string& what, const std::string& port, HANDLE& handle) {
    if (what == "open") {
        handle = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_SYSTEM, nullptr);
        return handle != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
    }
    std::uint8_t buffer[600];
    DWORD done = 0;
    BOOL worked = FALSE;
    if (what == "wait") {
        worked = DeviceIoControl(handle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, 8, &done,
                                 nullptr);
    } else if (what == "write") {
        const auto frame = qvsim::test::requestFrame(0xC1);
        worked = WriteFile(handle, frame.data(), static_cast<DWORD>(frame.size()), &done, nullptr);
    } else if (what == "read") {
        worked = ReadFile(handle, buffer, sizeof buffer, &done, nullptr);
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    return worked ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string port = argv[1];
    HANDLE handle = INVALID_HANDLE_VALUE;
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        const DWORD error = step(argv[i], port, handle);
        std::printf("%s %u\n", argv[i], static_cast<unsigned>(error));
        std::fflush(stdout);
        status = error == ERROR_SUCCESS ? 0 : 1;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return status;
}
