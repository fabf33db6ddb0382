// The C runtime's wide-character functions on Windows' 16-bit WCHAR. They are
// overloads of the standard names, so driver code reads as it does on Windows;
// conversions use the current C locale, as the runtime's do.
#pragma once

#ifdef _WIN32
// Windows itself provides all of this.
#include "platform/windows/Win32.h"
#else
#include <cstdlib>
#include <cwchar>

#include "platform/win32/types.h"

size_t wcslen(const WCHAR* text);
// Converts up to the terminator, writing at most count bytes (no terminator
// when the limit is reached). With a null destination it returns the bytes
// needed. Returns (size_t)-1 for a character the locale cannot express.
size_t wcstombs(char* destination, const WCHAR* source, size_t count);
// Converts up to the terminator, writing at most count 16-bit units. With a
// null destination it returns the units needed. Returns (size_t)-1 for a byte
// sequence that is not valid in the locale.
size_t mbstowcs(WCHAR* destination, const char* source, size_t count);

#endif  // _WIN32
