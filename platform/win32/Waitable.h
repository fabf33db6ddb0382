// Kernel objects a thread can wait on (events, threads, mutexes). Each kind
// says what a wait means for it; WaitForSingleObject dispatches on the object.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/KernelObject.h"
#include "platform/win32/types.h"

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

namespace win32 {

class Waitable : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::Waitable;
    Waitable() { addKind(kKind); }

    // Waits up to milliseconds (INFINITE: no limit). Returns WAIT_OBJECT_0,
    // WAIT_TIMEOUT, WAIT_ABANDONED, or WAIT_FAILED after setting the last error.
    virtual DWORD wait(DWORD milliseconds) = 0;
};

}  // namespace win32

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

#endif  // _WIN32
