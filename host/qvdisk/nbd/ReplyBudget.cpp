/*
 * Counts reserved bytes in used_ and queues callers of reserve() in a set ordered by held bytes,
 * then ticket. release() wakes the waiters, and each checks whether it is first and fits.
 */
#include "host/qvdisk/nbd/ReplyBudget.h"

#include <chrono>

namespace nbd {

bool ReplyBudget::reserve(std::uint64_t bytes, std::uint64_t held,
                          const std::function<bool()>& giveUp) {
    qvthreads::MutexLock lock(mutex_);
    // An empty budget admits any size, so a request larger than capacity_ runs alone instead of
    // waiting for ever.
    const auto fits = [&]()
                          QV_REQUIRES(mutex_) { return used_ == 0 || used_ + bytes <= capacity_; };
    if (waiting_.empty() && fits()) {
        used_ += bytes;
        return true;
    }
    const Place mine{held, tickets_++};
    waiting_.insert(mine);
    for (;;) {
        if (*waiting_.begin() == mine && fits()) {
            break;
        }
        freed_.wait_for(lock, std::chrono::milliseconds(50));
        cutStalled();
        // Room wins over giving up: giveUp() is asked only if the caller still cannot go.
        if (!(*waiting_.begin() == mine && fits()) && giveUp()) {
            waiting_.erase(mine);
            freed_.notify_all();  // the next in line may fit
            return false;
        }
    }
    waiting_.erase(mine);
    used_ += bytes;
    freed_.notify_all();  // the next in line may fit as well
    return true;
}

void ReplyBudget::release(std::uint64_t bytes) {
    {
        qvthreads::MutexLock lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

void ReplyBudget::enrol(Channel& channel) {
    qvthreads::MutexLock lock(mutex_);
    channels_.insert(&channel);
}

void ReplyBudget::leave(Channel& channel) {
    qvthreads::MutexLock lock(mutex_);
    channels_.erase(&channel);
}

void ReplyBudget::cutStalled() {
    // Runs under mutex_, which leave() needs too, so no channel can go away during the loop.
    for (Channel* channel : channels_) {
        channel->cutIfStalled(stallLimit_);
    }
}

bool ReplyBudget::contended() const {
    qvthreads::MutexLock lock(mutex_);
    return !waiting_.empty();
}

}  // namespace nbd
