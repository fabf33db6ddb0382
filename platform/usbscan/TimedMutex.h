// A mutex with timed waits that the thread sanitizer can follow.
//
// std::timed_mutex waits through pthread_mutex_clocklock, which this
// toolchain's thread sanitizer does not intercept: a lock taken that way is
// invisible to it, so every access made under it reads as a race, and the
// unlock as the unlock of a free mutex. This one is a flag under a plain
// mutex, waited for on a condition variable, both of which it follows.
// It meets Lockable, so the standard guards take it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace usbscan {

class TimedMutex {
public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        freed_.wait(guard, [this] { return !held_; });
        held_ = true;
    }

    bool try_lock() {
        std::lock_guard<std::mutex> guard(mutex_);
        return take();
    }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        std::unique_lock<std::mutex> guard(mutex_);
        return freed_.wait_for(guard, wait, [this] { return !held_; }) && take();
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            held_ = false;
        }
        freed_.notify_one();
    }

private:
    bool take() {
        if (held_) {
            return false;
        }
        held_ = true;
        return true;
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;  // guarded by mutex_
};

}  // namespace usbscan
