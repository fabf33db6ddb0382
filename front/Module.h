// The module's state: its instance handle and the count of factory
// references, server locks and live device objects that keeps it loaded.
#pragma once

#include "front/DriverClass.h"
#include "platform/wia/Unknown.h"

// The module entry point. The system's loader calls it on Windows; on the
// stand-in the library's load hooks (LoadHooks.cpp) do.
#ifdef _WIN32
#define QV_DLLMAIN extern "C" BOOL WINAPI DllMain
#else
#define QV_DLLMAIN BOOL DllMain
#endif
QV_DLLMAIN(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace module {

HINSTANCE instance();
LONG addRef();
LONG release();
LONG count();

}  // namespace module
