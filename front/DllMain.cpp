// The module's entry points: DllMain (the system's loader calls it on
// Windows, the load hooks of LoadHooks.cpp elsewhere) and the two exports.
#include "front/Module.h"
#include "front/WiaAbstractClassFactory.h"
#include "platform/trace/Trace.h"
#include "platform/win32/interlocked.h"
#include "platform/win32/library.h"

#ifdef _WIN32
// Exported by name through QvWiaZph.def.
#define QV_EXPORT(type) extern "C" type STDAPICALLTYPE
#else
// Default visibility keeps the exports findable by name even when the library is built with hidden
// symbols.
#define QV_EXPORT(type) extern "C" __attribute__((visibility("default"))) type
#endif

namespace {

HINSTANCE moduleInstance = nullptr;
// Changed only through the interlocked calls below, as references may be taken and dropped on
// different threads.
LONG moduleCount = 0;

}  // namespace

namespace module {

HINSTANCE instance() {
    TRACE_SCOPE("Module", "instance");
    return moduleInstance;
}
LONG addRef() {
    TRACE_SCOPE("Module", "addRef");
    return InterlockedIncrement(&moduleCount);
}
LONG release() {
    TRACE_SCOPE("Module", "release");
    return InterlockedDecrement(&moduleCount);
}
LONG count() {
    TRACE_SCOPE("Module", "count");
    // Swapping 0 for 0 never alters the value, so this is an atomic read: a count of 3 differs
    // from 0, stays 3 and is returned.
    return InterlockedCompareExchange(&moduleCount, 0, 0);
}

}  // namespace module

QV_DLLMAIN(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    TRACE_SCOPE("Module", "DllMain");
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            moduleInstance = instance;
            // The switch has no work for thread attach and detach, so the system is asked not to
            // send them.
            DisableThreadLibraryCalls(instance);
            break;
        case DLL_PROCESS_DETACH:
            TRACE("DLL_PROCESS_DETACH");
            // A leftover count can only be traced, because a detach cannot be refused.
            if (module::count() != 0) {
                TRACE("Unloaded before all objects releaseed!");
            }
            break;
        default:
            break;
    }
    return TRUE;
}

QV_EXPORT(HRESULT) DllCanUnloadNow() {
    TRACE_SCOPE("Module", "DllCanUnloadNow");
    // Read once, so the traced number and the answer agree even if another thread changes the
    // count in between.
    const LONG count = module::count();
    TRACE("refrence count = %d", static_cast<int>(count));
    return count == 0 ? S_OK : S_FALSE;
}

QV_EXPORT(HRESULT) DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    TRACE_SCOPE("Module", "DllGetClassObject");
    if (ppv == nullptr) {
        return E_FAIL;
    }
    if (rclsid != CLSID_QvWiaZph) {
        return E_FAIL;
    }
    // Checked before create(), so a refused interface leaves no factory to release.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    WiaAbstractClassFactory* factory = WiaAbstractClassFactory::create();
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
}
