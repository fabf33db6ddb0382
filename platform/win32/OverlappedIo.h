// How ReadFile, WriteFile and DeviceIoControl run one operation on a device:
// at once, or (an OVERLAPPED on an overlapped handle) begun here and carried
// on by an I/O worker while it must wait. See files.h for the semantics.
#pragma once

#include "platform/win32/KernelObject.h"
#include "platform/win32/files.h"

namespace win32 {

// The BOOL-and-last-error result of call on handle; *count (when not null)
// holds the bytes moved, 0 while the operation is pending.
BOOL runIo(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD count, const IoCall& call);

// OVERLAPPED::Internal holds an NTSTATUS, as on Windows: system error codes
// travel in the NTSTATUS facility for them, except the two with a status of
// their own that callers compare with.
ULONG_PTR statusFromError(DWORD error);
DWORD errorFromStatus(ULONG_PTR status);

}  // namespace win32
