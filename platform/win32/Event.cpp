/*
 * Keeps each event as a flag under a mutex, with a condition variable to wake waiters.
 * CreateEventA puts the event in the handle table, where SetEvent and ResetEvent find it through
 * onEvent. The flag carries the signal, so a set with no waiter stays for a later wait.
 */
#include "platform/win32/Event.h"

#include <chrono>
#include <memory>
#include <new>

#include "platform/win32/FaultInjection.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/errors.h"

namespace win32 {

Event::Event(bool manualReset, bool initialState)
    : manualReset_(manualReset), signalled_(initialState) {
    // Without this tag lookupAs<Event> returns nullptr, and SetEvent fails with
    // ERROR_INVALID_HANDLE.
    addKind(kKind);
}

void Event::set() {
    {
        qvthreads::MutexLock guard(mutex_);
        signalled_ = true;
    }
    // An auto-reset event releases one waiter; a manual one releases all.
    if (manualReset_) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::reset() {
    qvthreads::MutexLock guard(mutex_);
    signalled_ = false;
}

DWORD Event::wait(DWORD milliseconds) {
    qvthreads::MutexLock guard(mutex_);
    const auto isSignalled = [this]() QV_REQUIRES(mutex_) { return signalled_; };
    // Both waits test the flag before sleeping, so 0 milliseconds polls: WAIT_OBJECT_0 if set,
    // else WAIT_TIMEOUT.
    if (milliseconds == INFINITE) {
        changed_.wait(guard, isSignalled);
    } else if (!changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), isSignalled)) {
        return WAIT_TIMEOUT;
    }
    // Cleared under the lock that saw it set, so one set lets one waiter through; two sets before
    // a wait count as one.
    if (!manualReset_) {
        signalled_ = false;
    }
    return WAIT_OBJECT_0;
}

}  // namespace win32

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (win32::takeInjectedFault(win32::Fault::CreateEvent)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto event = std::make_shared<win32::Event>(manualReset != FALSE, initialState != FALSE);
    return win32::HandleTable::instance().insert(std::move(event));
}

namespace {

BOOL onEvent(HANDLE handle, void (win32::Event::*operation)()) {
    // The reference held here keeps the event alive if another thread closes the handle meanwhile.
    const auto event = win32::HandleTable::instance().lookupAs<win32::Event>(handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ((*event).*operation)();
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
    return onEvent(event, &win32::Event::set);
}

BOOL ResetEvent(HANDLE event) {
    return onEvent(event, &win32::Event::reset);
}
