// System information and time.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include "platform/win32/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

void Sleep(DWORD milliseconds);
// Coordinated universal time.
void GetSystemTime(LPSYSTEMTIME systemTime);
// The stand-in reports Windows XP (NT 5.1, build 2600), the system the
// driver was written for. dwOSVersionInfoSize must be set to 148.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

#endif  // _WIN32
