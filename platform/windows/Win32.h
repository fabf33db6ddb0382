// The Windows build's platform: the system's own headers, as mingw-w64
// installs them, with what the drivers' sources expect of the stand-in's
// headers besides. Nothing of the system is declared here.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// COM: IUnknown, IClassFactory, BSTRs, task memory, property variants.
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <cwchar>

static_assert(sizeof(WCHAR) == 2 && sizeof(LONG) == 4 && sizeof(DWORD) == 4);
