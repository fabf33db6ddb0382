// The memory the whole server may hold for requests' data: the payloads of
// writes taken and the data of reads until their replies are sent. Every
// connection reserves what a request moves before taking it and gives it
// back once the reply is out, so that clients that never read their replies
// cannot grow the server past the budget. Waiters are served in order of
// what their connection holds already (nothing first), then of arrival, so
// that a connection's first request is not kept behind others' piles. While
// anyone waits, every 50 ms the enrolled channels whose reply has seen the
// peer take nothing for the stall limit are cut (Channel::cutIfStalled),
// which gives back what their connection held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "host/qvdisk/nbd/Channel.h"
#include "platform/threads/ThreadSafety.h"

namespace nbd {

class ReplyBudget {
public:
    static constexpr std::uint64_t kDefaultBytes = 64ull * 1024 * 1024;

    static constexpr std::chrono::milliseconds kDefaultStallLimit{100};

    explicit ReplyBudget(std::uint64_t bytes = kDefaultBytes,
                         std::chrono::milliseconds stallLimit = kDefaultStallLimit)
        : capacity_(bytes), stallLimit_(stallLimit) {}

    // The channels that may be cut when someone waits; left before they go.
    void enrol(Channel& channel);
    void leave(Channel& channel);

    // Waits until bytes fit and no waiter goes before; held: what the
    // caller's connection holds already. False (nothing reserved) once
    // giveUp(), asked every 100 ms of waiting, says so.
    bool reserve(std::uint64_t bytes, std::uint64_t held, const std::function<bool()>& giveUp);
    void release(std::uint64_t bytes);
    // Someone waits for room now.
    bool contended() const;
    std::uint64_t capacity() const { return capacity_; }

private:
    using Place = std::pair<std::uint64_t, std::uint64_t>;  // held, ticket
    void cutStalled() QV_REQUIRES(mutex_);

    const std::uint64_t capacity_;
    const std::chrono::milliseconds stallLimit_;
    mutable qvthreads::Mutex mutex_;
    std::condition_variable_any freed_;
    std::uint64_t used_ QV_GUARDED_BY(mutex_) = 0;
    std::uint64_t tickets_ QV_GUARDED_BY(mutex_) = 0;
    std::set<Place> waiting_ QV_GUARDED_BY(mutex_);
    std::set<Channel*> channels_ QV_GUARDED_BY(mutex_);
};

}  // namespace nbd
