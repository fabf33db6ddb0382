/*
 * Holds the bytes of one picture while a transfer fills them and several readers wait for them.
 * The filling side calls append or adopt and then finish, which settles the state as Complete or
 * Failed. Readers pair each successful attach with a detach, and the last one to leave an
 * unfinished transfer cancels it, which the filling side notices at its next call. One mutex
 * guards the bytes, state and reader count, and changed_ wakes waiting readers.
 */
#include "host/qvcam/mount/PictureFetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace qvcam::mount {

namespace {

// How often a waiting reader looks whether its request was interrupted.
constexpr auto kPoll = std::chrono::milliseconds(50);
// Memory reserved up front, so that an absurd announced size costs nothing.
constexpr std::uint64_t kReserveLimit = 64ull << 20;

}  // namespace

PictureFetch::PictureFetch(std::uint64_t expected) : expected_(expected) {
    if (expected_ != kUnknownSize) {
        data_.reserve(static_cast<std::size_t>(std::min(expected_, kReserveLimit)));
    }
}

void PictureFetch::append(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    {
        qvthreads::MutexLock lock(mutex_);
        if (cancelled_) {
            throw std::runtime_error("every reader has gone");
        }
        if (offset != data_.size()) {
            throw std::runtime_error("the driver's data came out of order");
        }
        // The bytes held never exceed expected_, so the subtraction cannot wrap: with 100 expected
        // and 90 held, 11 more are refused.
        if (expected_ != kUnknownSize && size > expected_ - data_.size()) {
            throw std::runtime_error("the camera sent more than the picture's size");
        }
        data_.insert(data_.end(), bytes, bytes + size);
    }
    changed_.notify_all();
}

void PictureFetch::adopt(std::vector<std::uint8_t>&& bytes) {
    {
        qvthreads::MutexLock lock(mutex_);
        if (cancelled_) {
            throw std::runtime_error("every reader has gone");
        }
        // The whole file must come at once, into an empty fetch and with the announced size if
        // there was one.
        if (!data_.empty() || (expected_ != kUnknownSize && bytes.size() != expected_)) {
            throw std::runtime_error("a made file came beside other bytes");
        }
        data_ = std::move(bytes);
    }
    changed_.notify_all();
}

void PictureFetch::overwrite(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    qvthreads::MutexLock lock(mutex_);
    // Compared in two steps so that a large offset plus size cannot wrap around. The length stays
    // the same, so no waiting reader needs waking.
    if (offset > data_.size() || size > data_.size() - offset) {
        throw std::runtime_error("the driver rewrote bytes it had not sent");
    }
    std::memcpy(data_.data() + offset, bytes, size);
}

void PictureFetch::finish(bool transferred) {
    {
        qvthreads::MutexLock lock(mutex_);
        // A transfer reported as good still fails when bytes are missing; with an unknown size,
        // whatever came is the whole file and its length becomes the expected size.
        const bool whole = expected_ == kUnknownSize || data_.size() == expected_;
        state_ = transferred && whole && !cancelled_ ? State::Complete : State::Failed;
        if (expected_ == kUnknownSize && state_ == State::Complete) {
            expected_ = data_.size();
        }
        // bytes() reports the capacity, which is what the cache counts, so spare room is given
        // back first.
        data_.shrink_to_fit();
    }
    changed_.notify_all();
}

bool PictureFetch::attach() {
    qvthreads::MutexLock lock(mutex_);
    // Cancelling is final: a late reader needs a new fetch.
    if (cancelled_ || state_ == State::Failed) {
        return false;
    }
    ++readers_;
    return true;
}

void PictureFetch::detach() {
    qvthreads::MutexLock lock(mutex_);
    // A reader that read to the end may leave before the camera thread ends
    // the transfer: every byte is in, so it is finished and kept, not cancelled.
    const bool whole = expected_ != kUnknownSize && data_.size() == expected_;
    if (--readers_ == 0 && state_ == State::Running && !whole) {
        cancelled_ = true;
    }
}

ssize_t PictureFetch::read(std::uint64_t offset, std::size_t size, char* out,
                           const std::function<bool()>& stop) {
    qvthreads::MutexLock lock(mutex_);
    for (;;) {
        // Worked out anew each round, as finish may set an unknown size. With 1000 bytes expected,
        // a read of 200 at 900 ends at 1000 and returns 100.
        const std::uint64_t end = expected_ == kUnknownSize
                                      ? offset + size
                                      : std::min<std::uint64_t>(offset + size, expected_);
        // Looked at before the state, so bytes that arrived can be read while the transfer runs
        // and even after it failed.
        if (offset < end && end <= data_.size()) {
            std::memcpy(out, data_.data() + offset, static_cast<std::size_t>(end - offset));
            return static_cast<ssize_t>(end - offset);
        }
        if (state_ == State::Complete) {
            if (offset >= data_.size()) {
                return 0;
            }
            const std::uint64_t count = std::min<std::uint64_t>(size, data_.size() - offset);
            std::memcpy(out, data_.data() + offset, static_cast<std::size_t>(count));
            return static_cast<ssize_t>(count);
        }
        if (state_ == State::Failed) {
            return -EIO;
        }
        if (expected_ != kUnknownSize && offset >= expected_) {
            return 0;
        }
        // The wait gives up the lock so that append can go on. The time limit lets stop be asked
        // even when no data comes.
        changed_.wait_for(lock, kPoll);
        if (stop && stop()) {
            return -EINTR;
        }
    }
}

bool PictureFetch::broken() const {
    qvthreads::MutexLock lock(mutex_);
    return cancelled_ || state_ == State::Failed;
}

bool PictureFetch::complete() const {
    qvthreads::MutexLock lock(mutex_);
    return state_ == State::Complete;
}

bool PictureFetch::cancelled() const {
    qvthreads::MutexLock lock(mutex_);
    return cancelled_;
}

std::uint64_t PictureFetch::size() const {
    qvthreads::MutexLock lock(mutex_);
    return data_.size();
}

std::uint64_t PictureFetch::bytes() const {
    qvthreads::MutexLock lock(mutex_);
    return data_.capacity();
}

}  // namespace qvcam::mount
