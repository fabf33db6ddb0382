// Locking that clang checks at compile time (-Wthread-safety).
//
// The macros state which lock guards a member (QV_GUARDED_BY), which lock a
// function needs held (QV_REQUIRES) or must not hold (QV_EXCLUDES), and which
// functions take and give up a lock (QV_ACQUIRE, QV_RELEASE). clang checks
// every access against them; for gcc they expand to nothing.
//
// libstdc++'s mutexes carry no annotations, so guarded state uses
// qvthreads::Mutex and qvthreads::MutexLock. Waits go through
// std::condition_variable_any on a MutexLock; a predicate lambda is a
// function of its own to the analysis, so it states the lock it reads under:
// [this]() QV_REQUIRES(mutex_) { return done_; }. QV_NO_THREAD_SAFETY_ANALYSIS
// marks the few functions whose locking the analysis cannot follow, each with
// its reason beside it.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#define QV_CAPABILITY(x) QV_THREAD_ANNOTATION(capability(x))
#define QV_SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define QV_GUARDED_BY(x) QV_THREAD_ANNOTATION(guarded_by(x))
#define QV_PT_GUARDED_BY(x) QV_THREAD_ANNOTATION(pt_guarded_by(x))
#define QV_ACQUIRED_BEFORE(...) QV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QV_ACQUIRED_AFTER(...) QV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QV_REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QV_ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QV_TRY_ACQUIRE(...) QV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QV_ASSERT_CAPABILITY(x) QV_THREAD_ANNOTATION(assert_capability(x))
#define QV_RETURN_CAPABILITY(x) QV_THREAD_ANNOTATION(lock_returned(x))
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qvthreads {

// std::mutex as a capability the analysis knows.
class QV_CAPABILITY("mutex") Mutex {
public:
    void lock() QV_ACQUIRE() { mutex_.lock(); }
    void unlock() QV_RELEASE() { mutex_.unlock(); }
    bool try_lock() QV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

// Holds a mutex (Mutex, or another capability with lock and unlock) for
// its scope. unlock and lock let a condition variable
// (std::condition_variable_any) wait on it, and a caller give it up early.
template <class M = Mutex>
class QV_SCOPED_CAPABILITY Lock {
public:
    explicit Lock(M& mutex) QV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    // Takes over a lock the caller already holds.
    Lock(M& mutex, std::adopt_lock_t) QV_REQUIRES(mutex) : mutex_(mutex) {}
    ~Lock() QV_RELEASE() {
        if (held_) {
            mutex_.unlock();
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() QV_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() QV_RELEASE() {
        held_ = false;
        mutex_.unlock();
    }

private:
    M& mutex_;
    bool held_ = true;
};

using MutexLock = Lock<Mutex>;

}  // namespace qvthreads
