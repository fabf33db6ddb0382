#include "host/qvdisk/nbd/ReplyBudget.h"

#include <chrono>

namespace nbd {

bool ReplyBudget::reserve(std::uint64_t bytes, const std::function<bool()>& giveUp) {
    qvthreads::MutexLock lock(mutex_);
    ++waiting_;
    while (used_ + bytes > capacity_ && used_ != 0) {
        freed_.wait_for(lock, std::chrono::milliseconds(100));
        if (used_ + bytes > capacity_ && used_ != 0 && giveUp()) {
            --waiting_;
            return false;
        }
    }
    --waiting_;
    used_ += bytes;
    return true;
}

void ReplyBudget::release(std::uint64_t bytes) {
    {
        qvthreads::MutexLock lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

bool ReplyBudget::contended() const {
    qvthreads::MutexLock lock(mutex_);
    return waiting_ > 0;
}

}  // namespace nbd
