// IOCTL_CANCEL_IO for one device: every operation takes a ticket when it
// starts and checks it between waits; a cancel of its pipe makes the ticket
// stale. All handles open on one device share one PipeCancellation, so a
// cancel on the data handle also ends an event wait on the event handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/usbscan/usbscan.h"

namespace usbscan {

class PipeCancellation {
public:
    class Ticket {
    public:
        bool cancelled() const {
            return owner_->generations_[pipe_].load(std::memory_order_acquire) != start_;
        }

    private:
        friend class PipeCancellation;
        Ticket(const PipeCancellation* owner, PIPE_TYPE pipe, std::uint32_t start)
            : owner_(owner), pipe_(pipe), start_(start) {}
        const PipeCancellation* owner_;
        PIPE_TYPE pipe_;
        std::uint32_t start_;
    };

    // pipe is EVENT_PIPE, READ_DATA_PIPE or WRITE_DATA_PIPE.
    Ticket ticket(PIPE_TYPE pipe) const {
        return Ticket(this, pipe, generations_[pipe].load(std::memory_order_acquire));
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
