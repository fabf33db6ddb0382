// The module's entry points. The loader of this platform knows no DllMain,
// so the library's own constructor and destructor call it with the process
// attach and detach reasons, as the system's loader would.
#include <dlfcn.h>

#include "front/Module.h"
#include "front/WiaAbstractClassFactory.h"
#include "platform/trace/Trace.h"
#include "platform/win32/interlocked.h"
#include "platform/win32/library.h"

// Unmangled, and visible even when the library is built with hidden symbols, so that a host can
// look the functions up by name.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by DllMain at attach; nullptr before that, or when dladdr() failed. The initial value is a
// constant, so no later dynamic initialisation can overwrite what the attach constructor stored.
HINSTANCE moduleInstance = nullptr;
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
    // Swaps 0 for 0, which reads the count atomically without changing it: a count of 3 does not
    // match 0, stays 3 and is returned.
    return InterlockedCompareExchange(&moduleCount, 0, 0);
}

}  // namespace module

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    TRACE_SCOPE("Module", "DllMain");
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            moduleInstance = instance;
            DisableThreadLibraryCalls(instance);
            break;
        case DLL_PROCESS_DETACH:
            TRACE("DLL_PROCESS_DETACH");
            if (module::count() != 0) {
                TRACE("Unloaded before all objects releaseed!");
            }
            break;
        default:
            break;
    }
    return TRUE;
}

namespace {

// The module's base address is its instance handle, as on Windows.
HINSTANCE thisModule() {
    Dl_info info{};
    // Zero means failure. The lookup needs some address inside this library, and DllMain's own
    // serves.
    if (::dladdr(reinterpret_cast<void*>(&DllMain), &info) == 0) {
        return nullptr;
    }
    return static_cast<HINSTANCE>(info.dli_fbase);
}

// Runs before dlopen() returns, so the instance handle is set by the time a host can call an
// export.
__attribute__((constructor)) void processAttach() {
    DllMain(thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void processDetach() {
    DllMain(moduleInstance, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace

QV_EXPORT HRESULT DllCanUnloadNow() {
    TRACE_SCOPE("Module", "DllCanUnloadNow");
    const LONG count = module::count();
    TRACE("refrence count = %d", count);
    // One live factory, device or server lock is enough for S_FALSE.
    return count == 0 ? S_OK : S_FALSE;
}

QV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    TRACE_SCOPE("Module", "DllGetClassObject");
    if (ppv == nullptr) {
        return E_FAIL;
    }
    if (rclsid != CLSID_QvWiaZph) {
        return E_FAIL;
    }
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    WiaAbstractClassFactory* factory = WiaAbstractClassFactory::create();
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    *ppv = static_cast<IClassFactory*>(factory);
    // The reference made by create() passes to the caller. A further AddRef() here would leave the
    // count at 2, and the caller's one Release() would not free the factory.
    return S_OK;
}
