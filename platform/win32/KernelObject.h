// Objects that handles refer to. A handle holds one reference; an operation in
// progress holds another, so closing a handle never pulls an object out from
// under a thread that is using it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/IoRequest.h"
#include "platform/win32/PendingIo.h"
#include "platform/win32/types.h"

namespace win32 {

// What a typed look-up (HandleTable::lookupAs) asks an object to be. Each
// class a look-up names adds its own bit in its constructor, so a bit is set
// only on an object of that class: a look-up tests one mask where a
// dynamic_cast would walk the device's bases.
enum class ObjectKind : std::uint8_t {
    Waitable = 1 << 0,
    Event = 1 << 1,
    Thread = 1 << 2,
    Mutex = 1 << 3,
    File = 1 << 4,
    FileMapping = 1 << 5,
};

class KernelObject {
public:
    virtual ~KernelObject() = default;

    bool is(ObjectKind kind) const { return (kinds_ & static_cast<std::uint8_t>(kind)) != 0; }

protected:
    void addKind(ObjectKind kind) { kinds_ |= static_cast<std::uint8_t>(kind); }

private:
    std::uint8_t kinds_ = 0;
};

// A device opened with CreateFileA. Each operation returns ERROR_SUCCESS or
// the system error code that GetLastError then reports.
class FileObject : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::File;
    FileObject() { addKind(kKind); }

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
