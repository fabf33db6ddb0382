// Objects that handles refer to. A handle holds one reference; an operation in
// progress holds another, so closing a handle never pulls an object out from
// under a thread that is using it.
#pragma once

#include <memory>

#include "platform/win32/IoRequest.h"
#include "platform/win32/PendingIo.h"
#include "platform/win32/types.h"

namespace win32 {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// A device opened with CreateFileA. Each operation returns ERROR_SUCCESS or
// the system error code that GetLastError then reports.
class FileObject : public KernelObject {
public:
    virtual DWORD read(void* buffer, DWORD size, DWORD& transferred, IoRequest& request) = 0;
    virtual DWORD write(const void* buffer, DWORD size, DWORD& transferred, IoRequest& request) = 0;
    virtual DWORD ioControl(DWORD code, const void* input, DWORD inputSize, void* output,
                            DWORD outputSize, DWORD& returned, IoRequest& request) = 0;

    // Whether the handle was opened with FILE_FLAG_OVERLAPPED (set once, by
    // CreateFileA, before the handle is handed out).
    bool overlapped() const { return overlapped_; }
    void setOverlapped(bool overlapped) { overlapped_ = overlapped; }
    // The overlapped operations in flight on this handle.
    PendingIoList& pendingIo() { return pendingIo_; }

private:
    bool overlapped_ = false;
    PendingIoList pendingIo_;
};

}  // namespace win32
