// File and device I/O. Device names are served by the USB still-image driver.
//
// Overlapped I/O, as Windows documents it: on a handle opened with
// FILE_FLAG_OVERLAPPED, ReadFile, WriteFile and DeviceIoControl given an
// OVERLAPPED either complete at once (TRUE, or FALSE with the failure) or
// return FALSE with ERROR_IO_PENDING; the operation then goes on on its own,
// and when it ends its status and byte count are stored in the OVERLAPPED
// (Internal, InternalHigh) and its event is signalled. Each call resets the
// event when it begins. GetOverlappedResult reports the result, or
// ERROR_IO_INCOMPLETE while it is pending unless told to wait. CancelIoEx
// cancels one operation of the handle (by its OVERLAPPED) or all of them,
// from any thread; CancelIo those the calling thread began. A cancelled
// operation still completes, with ERROR_OPERATION_ABORTED and the bytes it
// had moved; the buffers and the OVERLAPPED stay the caller's to keep until
// then. Closing the handle cancels what is in flight on it.
// Also as on Windows: an OVERLAPPED on a handle opened without the flag makes
// the call synchronous, its result stored and its event set all the same; a
// call without one on an overlapped handle waits for its own end (Windows
// gives no reliable result that way when other operations are in flight).
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/security.h"
#include "platform/win32/types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// What OVERLAPPED::Internal holds while the operation is in flight.
inline constexpr ULONG_PTR STATUS_PENDING = 0x00000103;

struct OVERLAPPED {
    ULONG_PTR Internal;      // the operation's status (an NTSTATUS)
    ULONG_PTR InternalHigh;  // bytes moved
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

#endif  // _WIN32
