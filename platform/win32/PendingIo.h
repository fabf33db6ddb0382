// The overlapped operations in flight on one handle: what CancelIo and
// CancelIoEx find, and what GetOverlappedResult waits for when the
// OVERLAPPED has no event.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <thread>

#include "platform/threads/ThreadSafety.h"
#include "platform/win32/IoRequest.h"
#include "platform/win32/types.h"

struct OVERLAPPED;

namespace win32 {

// One operation that returned ERROR_IO_PENDING.
struct PendingIo {
    PendingIo(OVERLAPPED* overlapped, HANDLE event)
        : overlapped(overlapped), event(event), issuer(std::this_thread::get_id()) {}

    OVERLAPPED* const overlapped;
    const HANDLE event;  // as the OVERLAPPED named it when the operation began
    const std::thread::id issuer;
    IoRequest request{true};
};

class PendingIoList {
public:
    void add(const std::shared_ptr<PendingIo>& operation);
    // Stores the result in the operation's OVERLAPPED (Internal last), takes
    // it off the list, then signals its event. The OVERLAPPED is not touched
    // after that: its owner may free it as soon as it sees the result.
    void complete(const std::shared_ptr<PendingIo>& operation, DWORD status, DWORD transferred);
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
