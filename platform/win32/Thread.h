// Threads: a handle to a thread is signalled when the thread has ended.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include <condition_variable>
#include <mutex>

#include "platform/threads/ThreadSafety.h"
#include "platform/win32/Waitable.h"
#include "platform/win32/security.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr DWORD STILL_ACTIVE = 259;

namespace win32 {

class Thread final : public Waitable {
public:
    static constexpr ObjectKind kKind = ObjectKind::Thread;
    Thread() { addKind(kKind); }

    DWORD wait(DWORD milliseconds) override;
    // Called by the thread itself as it ends.
    void finish(DWORD exitCode);
    bool exitCode(DWORD& code);

private:
    qvthreads::Mutex mutex_;
    std::condition_variable_any ended_;
    bool finished_ QV_GUARDED_BY(mutex_) = false;
    DWORD exitCode_ QV_GUARDED_BY(mutex_) = STILL_ACTIVE;
};

}  // namespace win32

// Creation flags other than 0 (suspended start) are refused with ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();

#endif  // _WIN32
