// The stand-in's loader knows no DllMain, so the library's own constructor
// and destructor call it with the process attach and detach reasons, as the
// system's loader does on Windows.
#include <dlfcn.h>

#include "front/Module.h"
#include "platform/win32/library.h"

namespace {

// The module's base address is its instance handle, as on Windows.
HINSTANCE thisModule() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&DllMain), &info) == 0) {
        return nullptr;
    }
    return static_cast<HINSTANCE>(info.dli_fbase);
}

HINSTANCE attached = nullptr;

__attribute__((constructor)) void processAttach() {
    attached = thisModule();
    DllMain(attached, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void processDetach() {
    DllMain(attached, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
