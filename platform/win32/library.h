// Modules: loading libraries by path, finding their exports, the system
// directory they live in, and the module entry point's notifications.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/types.h"

inline constexpr UINT MAX_PATH = 260;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// The generic function pointer: cast to the export's real type before calling.
using FARPROC = void (*)();

// Backslashes in the path are taken as directory separators. Loading a
// module that is already loaded returns the same module and counts one more
// reference, as on Windows.
HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// The system directory is the directory that holds this library (where the
// build puts the service libraries such as wiaservc.dll), unless the
// environment setting QV_SYSTEM_DIRECTORY names another, absolute one. Returns the
// length written, the size needed (terminator included) when the buffer is
// too small, or 0 on failure.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// Thread notifications never reach modules here; accepted for any module.
BOOL DisableThreadLibraryCalls(HMODULE module);

#endif  // _WIN32
