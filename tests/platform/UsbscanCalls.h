// The calls a program makes on a USB still-image device through the stand-in,
// each returning what it moved and its error, for tests of the device on any
// bus (simulator socket or device bridge).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usbscan/usbscan.h"
#include "platform/win32/windows.h"

namespace usbscantest {

using Bytes = std::vector<std::uint8_t>;

// An open device handle; the open's error is kept.
class Handle {
public:
    explicit Handle(const std::string& name)
        : handle_(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_SYSTEM, nullptr)),
          error_(GetLastError()) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD openError() const { return error_; }

private:
    HANDLE handle_;
    DWORD error_;
};

// The outcome of one call: bytes moved and the error (ERROR_SUCCESS on success).
struct Result {
    Bytes bytes;
    DWORD error = ERROR_SUCCESS;
};

inline Result readFile(HANDLE handle, DWORD size) {
    Result result;
    result.bytes.resize(size);
    DWORD read = 0;
    if (!ReadFile(handle, result.bytes.data(), size, &read, nullptr)) {
        result.error = GetLastError();
    }
    result.bytes.resize(read);
    return result;
}

inline DWORD writeFile(HANDLE handle, const Bytes& bytes) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        return GetLastError();
    }
    return written == bytes.size() ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

inline Result ioControl(HANDLE handle, DWORD code, const void* input, DWORD inputSize,
                        DWORD outputSize) {
    Result result;
    result.bytes.resize(outputSize);
    DWORD returned = 0;
    if (!DeviceIoControl(handle, code, const_cast<void*>(input), inputSize,
                         outputSize != 0 ? result.bytes.data() : nullptr, outputSize, &returned,
                         nullptr)) {
        result.error = GetLastError();
    }
    result.bytes.resize(returned);
    return result;
}

inline DWORD cancelIo(HANDLE handle, DWORD pipe) {
    return ioControl(handle, IOCTL_CANCEL_IO, &pipe, sizeof pipe, 0).error;
}

inline Result waitOnEvent(HANDLE handle, DWORD size) {
    return ioControl(handle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, size);
}

}  // namespace usbscantest
