/*
 * Maps the Win32 file calls onto device objects held in the handle table. CreateFileA opens a
 * device through UsbScanDriver and returns a handle to it. ReadFile, WriteFile and DeviceIoControl
 * each pass a lambda to onDevice, which looks the object up, runs the lambda on it and converts
 * the status. The transfer count travels separately, through a local variable the lambda captures
 * by reference.
 */
#include "platform/win32/files.h"

#include "platform/usbscan/UsbScanDriver.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/errors.h"

namespace {

// Runs one operation on the device behind handle and turns its status into
// the BOOL-and-last-error convention.
template <class Operation>
BOOL onDevice(HANDLE handle, LPOVERLAPPED overlapped, Operation operation) {
    // Tested before the lookup, so a call with an OVERLAPPED gets ERROR_NOT_SUPPORTED even when
    // its handle is bad too.
    if (overlapped != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // The reference is held until the operation returns, so closing the handle on another thread
    // does not destroy the device in the middle of a transfer.
    const auto device = win32::HandleTable::instance().lookupAs<win32::FileObject>(handle);
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD status = operation(*device);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Every other disposition is refused before the driver is asked. The access, sharing and
    // attribute arguments are ignored.
    if (creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    auto device = usbscan::UsbScanDriver::open(fileName, error);
    // The driver reports its reason through error, which becomes the last error here.
    if (device == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return win32::HandleTable::instance().insert(std::move(device));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    // Starting from 0 means a call refused before it reaches the device reports no bytes instead
    // of leaving the caller's variable as it was. The count is copied out on failure too.
    DWORD transferred = 0;
    const BOOL ok = onDevice(file, overlapped, [&](win32::FileObject& device) {
        return device.read(buffer, bytesToRead, transferred);
    });
    if (bytesRead != nullptr) {
        *bytesRead = transferred;
    }
    return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    DWORD transferred = 0;
    const BOOL ok = onDevice(file, overlapped, [&](win32::FileObject& device) {
        return device.write(buffer, bytesToWrite, transferred);
    });
    if (bytesWritten != nullptr) {
        *bytesWritten = transferred;
    }
    return ok;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
    // Follows the same path as ReadFile, with the output size reported in place of a transfer
    // count.
    DWORD returned = 0;
    const BOOL ok = onDevice(device, overlapped, [&](win32::FileObject& object) {
        return object.ioControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                returned);
    });
    if (bytesReturned != nullptr) {
        *bytesReturned = returned;
    }
    return ok;
}
