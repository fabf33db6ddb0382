/*
 * Runs each start routine on a detached std::thread and lets others wait for its end or read its
 * exit code through a handle. CreateThread makes a shared Thread object, gives one reference to
 * the running thread and the other to the handle table. When the routine returns, finish records
 * the code and wakes whoever sleeps in wait. One mutex guards both the end flag and the code, so
 * they always change together.
 */
#include "platform/win32/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/win32/FaultInjection.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/errors.h"

namespace win32 {

// The predicate is tested before sleeping and after each wakeup, so a wait on a thread that has
// already ended returns at once, and spurious wakeups do no harm. Nothing resets the flag, so
// later waits succeed too; a timeout of 0 just polls.
DWORD Thread::wait(DWORD milliseconds) {
    qvthreads::MutexLock guard(mutex_);
    const auto hasEnded = [this]() QV_REQUIRES(mutex_) { return finished_; };
    if (milliseconds == INFINITE) {
        ended_.wait(guard, hasEnded);
    } else if (!ended_.wait_for(guard, std::chrono::milliseconds(milliseconds), hasEnded)) {
        return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
}

void Thread::finish(DWORD exitCode) {
    {
        qvthreads::MutexLock guard(mutex_);
        finished_ = true;
        exitCode_ = exitCode;
    }
    // Notifying after the lock is released lets woken waiters take the mutex without blocking on
    // this thread.
    ended_.notify_all();
}

// Until finish has run this yields STILL_ACTIVE (259). A routine that itself returns 259 looks the
// same, so only a wait tells the two apart.
bool Thread::exitCode(DWORD& code) {
    qvthreads::MutexLock guard(mutex_);
    code = exitCode_;
    return true;
}

}  // namespace win32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, SIZE_T /*stackSize*/,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId) {
    if (startAddress == nullptr || creationFlags != 0) {
        SetLastError(startAddress == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (win32::takeInjectedFault(win32::Fault::CreateThread)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto thread = std::make_shared<win32::Thread>();
    try {
        // The running thread holds its own reference: closing the handle
        // does not end or free a thread that is still running.
        std::thread([thread, startAddress, parameter] {
            thread->finish(startAddress(parameter));
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws system_error when the system cannot start a thread; no handle has
        // been inserted yet, so nothing needs undoing.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = 0;  // the id is known only inside the thread; no caller here needs it
    }
    return win32::HandleTable::instance().insert(std::move(thread));
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    const auto object = win32::HandleTable::instance().lookupAs<win32::Thread>(thread);
    if (object == nullptr || exitCode == nullptr) {
        SetLastError(object == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    object->exitCode(*exitCode);
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}
