// What a device is told about one I/O request: whether it may wait, and
// whether it has been cancelled.
#pragma once

#include <atomic>

namespace win32 {

// One I/O request as the device below sees it.
class IoRequest {
public:
    explicit IoRequest(bool mayWait) : mayWait_(mayWait) {}
    IoRequest(const IoRequest&) = delete;
    IoRequest& operator=(const IoRequest&) = delete;

    // False for the first attempt at an overlapped operation: a device that
    // would have to wait before it can begin returns ERROR_IO_PENDING having
    // moved nothing, and the operation goes on on a worker thread with a
    // request that may wait. What it has begun it may carry to its end.
    bool mayWait() const { return mayWait_; }
    // Set by CancelIo and CancelIoEx; the device ends the operation with
    // ERROR_OPERATION_ABORTED as soon as it notices.
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void cancel() { cancelled_.store(true, std::memory_order_release); }

private:
    const bool mayWait_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace win32
