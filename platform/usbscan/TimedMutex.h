// A mutex with timed waits that the thread sanitizer can follow.
//
// std::timed_mutex waits through pthread_mutex_clocklock, which this
// toolchain's thread sanitizer does not intercept: a lock taken that way is
// invisible to it, so every access made under it reads as a race, and the
// unlock as the unlock of a free mutex. This one is a flag under a plain
// mutex, waited for on a condition variable, both of which it follows.
// It meets Lockable, so the standard guards take it, and is a capability
// to clang's lock analysis (platform/threads/ThreadSafety.h).
#pragma once

#include <chrono>
#include <condition_variable>

#include "platform/threads/ThreadSafety.h"

namespace usbscan {

class QV_CAPABILITY("mutex") TimedMutex {
public:
    void lock() QV_ACQUIRE() {
        qvthreads::MutexLock guard(mutex_);
        while (held_) {
            freed_.wait(guard);
        }
        held_ = true;
    }

    bool try_lock() QV_TRY_ACQUIRE(true) {
        qvthreads::MutexLock guard(mutex_);
        return take();
    }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) QV_TRY_ACQUIRE(true) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        qvthreads::MutexLock guard(mutex_);
        while (held_ && freed_.wait_until(guard, deadline) == std::cv_status::no_timeout) {
        }
        return take();
    }

    void unlock() QV_RELEASE() {
        {
            qvthreads::MutexLock guard(mutex_);
            held_ = false;
        }
        freed_.notify_one();
    }

private:
    bool take() QV_REQUIRES(mutex_) {
        if (held_) {
            return false;
        }
        held_ = true;
        return true;
    }

    qvthreads::Mutex mutex_;
    std::condition_variable_any freed_;
    bool held_ QV_GUARDED_BY(mutex_) = false;
};

}  // namespace usbscan
