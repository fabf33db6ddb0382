/*
 * Opens devices of the USB scan driver as handles and turns reads, writes and control requests
 * into calls of one shared I/O routine. CreateFileA puts the opened device into the handle table;
 * the other functions pass that handle to win32::runIo with an IoCall describing the transfer.
 * Synchronous and overlapped calls take the same path from here.
 */
#include "platform/win32/files.h"

#include "platform/usbscan/UsbScanDriver.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/OverlappedIo.h"
#include "platform/win32/errors.h"

// Access, share mode, security attributes and template are ignored.
HANDLE CreateFileA(LPCSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    // The driver gives its reason in error, which becomes the thread's last error only when no
    // device comes back.
    auto device = usbscan::UsbScanDriver::open(fileName, error);
    if (device == nullptr) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // Must come before the insert, which moves device away and makes the handle usable.
    device->setOverlapped((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    return win32::HandleTable::instance().insert(std::move(device));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    // Only the output half is filled; the control code and input stay empty.
    const win32::IoCall call{win32::IoCall::Kind::Read, 0, nullptr, 0, buffer, bytesToRead};
    return win32::runIo(file, overlapped, bytesRead, call);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    // The reverse of a read: the caller's data is the input half.
    const win32::IoCall call{win32::IoCall::Kind::Write, 0, buffer, bytesToWrite, nullptr, 0};
    return win32::runIo(file, overlapped, bytesWritten, call);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
    const win32::IoCall call{win32::IoCall::Kind::Control,
                             ioControlCode,
                             inBuffer,
                             inBufferSize,
                             outBuffer,
                             outBufferSize};
    return win32::runIo(device, overlapped, bytesReturned, call);
}
