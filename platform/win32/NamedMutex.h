// Mutexes shared between processes: a robust, process-shared,
// priority-inheriting pthread mutex in a named object. As on Windows a mutex
// belongs to a thread, which may take it again (each wait needs one release);
// a release hands it to the thread that has waited longest (among threads of
// one scheduling class: a real-time waiter goes first), so no thread can
// keep it from waiters by taking it again at once; and a mutex whose owner
// died (its thread ended, or its process was killed) goes to the next waiter
// with WAIT_ABANDONED.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include <pthread.h>

#include <atomic>
#include <memory>

#include "platform/win32/NamedObjectSpace.h"
#include "platform/win32/Waitable.h"
#include "platform/win32/security.h"
#include "platform/win32/types.h"

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

inline constexpr DWORD ERROR_NOT_OWNER = 288;

namespace win32 {

class MutexObject : public Waitable {
public:
    static constexpr ObjectKind kKind = ObjectKind::Mutex;
    // Opens (or, with create, makes with file mode) the mutex called name;
    // nullptr with error set on failure.
    static std::shared_ptr<MutexObject> open(const char* name, bool create, mode_t mode,
                                             DWORD& error, bool& existed);
    ~MutexObject() override;

    DWORD wait(DWORD milliseconds) override;
    // ERROR_SUCCESS, or ERROR_NOT_OWNER when the calling thread does not own it.
    DWORD release();

private:
    MutexObject(std::shared_ptr<SharedSection> section, pthread_mutex_t* mutex)
        : section_(std::move(section)), mutex_(mutex) {
        addKind(kKind);
    }

    std::shared_ptr<SharedSection> section_;
    pthread_mutex_t* mutex_;
    // Waits through this object not yet matched by releases through it: while
    // nonzero, an owner's robust list may point into this mapping.
    std::atomic<long> taken_{0};
};

}  // namespace win32

// Returns nullptr on failure; an existing mutex of that name is opened (not
// taken, whatever initialOwner says), with ERROR_ALREADY_EXISTS.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

#endif  // _WIN32
