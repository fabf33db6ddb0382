// IOCTL_CANCEL_IO for one device: every operation takes a ticket when it
// starts and checks it between waits; a cancel of its pipe makes the ticket
// stale, as does a cancel of the operation's own request (CancelIo,
// CancelIoEx) or the close of its handle. All handles open on one device
// share one PipeCancellation, so a cancel on the data handle also ends an
// event wait on the event handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/usbscan/usbscan.h"
#include "platform/win32/IoRequest.h"

namespace usbscan {

// Tells whether the handle an operation runs on has been closed.
class CloseWatch {
public:
    virtual ~CloseWatch() = default;
    virtual bool handleClosed() const = 0;
};

class PipeCancellation {
public:
    class Ticket {
    public:
        // True after a cancel of the pipe or of the request, or once the
        // handle is closed.
        bool cancelled() const {
            return owner_->generations_[pipe_].load(std::memory_order_acquire) != start_ ||
                   (request_ != nullptr && request_->cancelled()) ||
                   (watch_ != nullptr && watch_->handleClosed());
        }

    private:
        friend class PipeCancellation;
        Ticket(const PipeCancellation* owner, PIPE_TYPE pipe, std::uint32_t start,
               const CloseWatch* watch, const win32::IoRequest* request)
            : owner_(owner), pipe_(pipe), start_(start), watch_(watch), request_(request) {}
        const PipeCancellation* owner_;
        PIPE_TYPE pipe_;
        std::uint32_t start_;
        const CloseWatch* watch_;
        const win32::IoRequest* request_;
    };

    // pipe is EVENT_PIPE, READ_DATA_PIPE or WRITE_DATA_PIPE; watch and
    // request, when given, also end the operation when its handle is closed
    // or the request cancelled.
    Ticket ticket(PIPE_TYPE pipe, const CloseWatch* watch = nullptr,
                  const win32::IoRequest* request = nullptr) const {
        return Ticket(this, pipe, generations_[pipe].load(std::memory_order_acquire), watch,
                      request);
    }

    // ALL_PIPE cancels the three. False for an unknown pipe type.
    bool cancel(DWORD pipe) {
        if (pipe > ALL_PIPE) {
            return false;
        }
        for (DWORD p = EVENT_PIPE; p < ALL_PIPE; ++p) {
            if (pipe == ALL_PIPE || pipe == p) {
                generations_[p].fetch_add(1, std::memory_order_acq_rel);
            }
        }
        return true;
    }

private:
    std::atomic<std::uint32_t> generations_[3] = {0, 0, 0};
};

}  // namespace usbscan
