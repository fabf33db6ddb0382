// Local heap blocks, the allocator of picture and thumbnail buffers.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/types.h"

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Returns nullptr (with ERROR_NOT_ENOUGH_MEMORY) when the block cannot be had.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns nullptr on success, as on Windows.
HLOCAL LocalFree(HLOCAL block);

#endif  // _WIN32
