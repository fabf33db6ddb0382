// The overlapped operations in flight on one handle: what CancelIo and
// CancelIoEx find, and what GetOverlappedResult waits for when the
// OVERLAPPED has no event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>

#include "platform/threads/ThreadSafety.h"
#include "platform/win32/IoRequest.h"
#include "platform/win32/errors.h"
#include "platform/win32/types.h"

struct OVERLAPPED;

namespace win32 {

class Event;
class FileObject;

// One ReadFile, WriteFile or DeviceIoControl: what it asks of the device.
// Plain values, so that a call needs no allocation to be described, and a
// pending one is carried on by copying it.
struct IoCall {
    enum class Kind : std::uint8_t { Read, Write, Control };

    Kind kind;
    DWORD code;         // the control code
    const void* input;  // the bytes to write, the control input
    DWORD inputSize;
    void* output;  // the read buffer, the control output
    DWORD outputSize;

    // The device's result; moved holds the bytes moved.
    DWORD run(FileObject& device, IoRequest& request, DWORD& moved) const;
};

// One operation that returned ERROR_IO_PENDING. It holds the operation's one
// reference to its device, so that a close of the handle shows.
struct PendingIo {
    PendingIo(OVERLAPPED* overlapped, std::shared_ptr<Event> event,
              std::shared_ptr<FileObject> device, const IoCall& call)
        : overlapped(overlapped),
          event(std::move(event)),
          device(std::move(device)),
          call(call),
          issuer(std::this_thread::get_id()) {}

    OVERLAPPED* const overlapped;
    // As the OVERLAPPED named it when the operation began; held, as the
    // kernel references it, so a close of its handle meanwhile harms nothing.
    const std::shared_ptr<Event> event;
    const std::shared_ptr<FileObject> device;
    const IoCall call;
    const std::thread::id issuer;
    IoRequest request{true};
    // Set by the worker that carried the operation, before it completes it.
    DWORD status = ERROR_SUCCESS;
    DWORD moved = 0;
};

class PendingIoList {
public:
    void add(const std::shared_ptr<PendingIo>& operation);
    // Stores the operation's status and moved in its OVERLAPPED (Internal
    // last), takes it off the list, then signals its event. The OVERLAPPED is
    // not touched after that: its owner may free it as soon as it sees the
    // result.
    void complete(const std::shared_ptr<PendingIo>& operation);
    // Cancels the operations begun with overlapped (every one for nullptr);
    // false when there was none.
    bool cancel(const OVERLAPPED* overlapped);
    // Cancels the operations the calling thread began.
    void cancelThisThreads();
    // Waits until overlapped no longer says STATUS_PENDING.
    void waitFor(const OVERLAPPED* overlapped);

private:
    qvthreads::Mutex mutex_;
    std::condition_variable_any completed_;
    std::list<std::shared_ptr<PendingIo>> operations_ QV_GUARDED_BY(mutex_);
};

}  // namespace win32
