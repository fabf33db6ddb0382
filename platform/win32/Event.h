// Unnamed events: manual or auto reset, waitable through WaitForSingleObject.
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

namespace win32 {

class Event final : public Waitable {
public:
    static constexpr ObjectKind kKind = ObjectKind::Event;
    Event(bool manualReset, bool initialState);

    void set();
    void reset();
    DWORD wait(DWORD milliseconds) override;

private:
    qvthreads::Mutex mutex_;
    std::condition_variable_any changed_;
    const bool manualReset_;
    bool signalled_ QV_GUARDED_BY(mutex_);
};

}  // namespace win32

// Named events are not offered: a non-null name fails with ERROR_NOT_SUPPORTED.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

#endif  // _WIN32
