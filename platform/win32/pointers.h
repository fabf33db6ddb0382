// Pointer probes.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/types.h"

using UINT_PTR = std::uintptr_t;

// TRUE unless every byte of [pointer, pointer + bytes) lies in memory the
// process may write. The probe reads the process's own mapping table
// (/proc/self/maps) instead of touching the memory, so it has no side effect
// and never faults; like on Windows, the answer can be stale by the time the
// caller uses it if another thread changes the mappings.
BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR bytes);

#endif  // _WIN32
