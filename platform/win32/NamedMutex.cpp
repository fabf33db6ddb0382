#include "platform/win32/NamedMutex.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/win32/HandleTable.h"
#include "platform/win32/ObjectAccess.h"
#include "platform/win32/errors.h"

namespace win32 {

namespace {

void initialiseMutex(void* data) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // A priority-inheriting mutex is a kernel queue: a release with waiters
    // hands the mutex to the first of them (as Windows grants a released
    // mutex to a waiter) instead of leaving it to whoever takes it next, so
    // a thread that releases and waits again queues behind the others.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(data), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// Whether the mutex's owner is a live thread of this process.
bool ownedHere(const pthread_mutex_t* mutex) {
    // This is glibc's own field, holding the owner's kernel thread id. Signal 0 delivers nothing
    // and only tests whether that thread exists in this process.
    const int owner = mutex->__data.__owner;
    return owner > 0 && ::syscall(SYS_tgkill, ::getpid(), owner, 0) == 0;
}

}  // namespace

std::shared_ptr<MutexObject> MutexObject::open(const char* name, bool create, mode_t mode,
                                               DWORD& error, bool& existed) {
    auto section = SharedSection::open(name, NamedKind::Mutex, create, mode,
                                       sizeof(pthread_mutex_t), initialiseMutex, error, existed);
    if (section == nullptr) {
        return nullptr;
    }
    void* data = section->sharedView(true, error);
    if (data == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<MutexObject>(
        new MutexObject(std::move(section), static_cast<pthread_mutex_t*>(data)));
}

MutexObject::~MutexObject() {
    // The count alone does not show that the owner is a thread here and still running, so the
    // mutex itself is asked as well.
    if (taken_.load() > 0 && ownedHere(mutex_)) {
        // A thread here still owns it and the thread's robust list points
        // into the shared view: keep both until the process ends.
        section_->keepUntilExit();
    }
}

DWORD MutexObject::wait(DWORD milliseconds) {
    int result = 0;
    if (milliseconds == INFINITE) {
        result = pthread_mutex_lock(mutex_);
    } else if (milliseconds == 0) {
        result = pthread_mutex_trylock(mutex_);
    } else {
        // ThreadSanitizer sees pthread_mutex_timedlock but not clocklock, so
        // its builds wait against the wall clock; the others are immune to
        // clock changes.
#if defined(QV_THREAD_SANITIZER)
        constexpr clockid_t kClock = CLOCK_REALTIME;
#else
        constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
        // The timed locks take an absolute time. Waiting 1500 ms from 10.7 s gives 11 s and
        // 1200000000 ns, which carries to 12 s and 200000000 ns. One carry is enough, as both
        // nanosecond parts are below a second.
        timespec deadline{};
        clock_gettime(kClock, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
#if defined(QV_THREAD_SANITIZER)
        result = pthread_mutex_timedlock(mutex_, &deadline);
#else
        result = pthread_mutex_clocklock(mutex_, kClock, &deadline);
#endif
    }
    switch (result) {
        case 0:
            ++taken_;
            return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // Its owner died holding it: it is ours now, and usable again.
            pthread_mutex_consistent(mutex_);
            // Counted like a normal acquisition, because the caller owns the mutex and has to
            // release it.
            ++taken_;
            return WAIT_ABANDONED;
        // EBUSY comes from the zero-timeout try, ETIMEDOUT from the timed wait.
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            SetLastError(ERROR_GEN_FAILURE);
            return WAIT_FAILED;
    }
}

DWORD MutexObject::release() {
    // Unlocking fails for a thread that is not the owner, and the count is then left alone.
    if (pthread_mutex_unlock(mutex_) != 0) {
        return ERROR_NOT_OWNER;
    }
    long taken = taken_.load();
    // A failed exchange reloads taken, so the loop retries with the current count and never takes
    // it below zero.
    while (taken > 0 && !taken_.compare_exchange_weak(taken, taken - 1)) {
    }
    return ERROR_SUCCESS;
}

}  // namespace win32

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
    DWORD error = ERROR_SUCCESS;
    bool existed = false;
    auto mutex = win32::MutexObject::open(
        name, true, win32::creationMode(attributes, win32::NamedKind::Mutex), error, existed);
    if (mutex == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    // Initial ownership applies only to a newly created mutex; a caller that finds an existing one
    // must wait for it.
    if (initialOwner && !existed) {
        mutex->wait(INFINITE);
    }
    HANDLE handle = win32::HandleTable::instance().insert(std::move(mutex));
    // Comes last because wait can itself set the last error.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenMutexA(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, LPCSTR name) {
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    bool existed = false;
    auto mutex = win32::MutexObject::open(name, false, 0, error, existed);
    if (mutex == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    return win32::HandleTable::instance().insert(std::move(mutex));
}

BOOL ReleaseMutex(HANDLE mutex) {
    // Holds a reference, so closing the handle on another thread cannot destroy the object during
    // the release.
    const auto object = win32::HandleTable::instance().lookupAs<win32::MutexObject>(mutex);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DWORD error = object->release();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
