#include "platform/win32/library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win32/errors.h"

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path(fileName);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (module == nullptr || procName == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* address = ::dlsym(module, procName);
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || ::dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace {

std::string directoryOfThisLibrary() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&GetSystemDirectoryA), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::string path(info.dli_fname);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    // Only an absolute directory is taken: a relative one would make the
    // libraries loaded from it depend on the current directory.
    const char* configured = std::getenv("QV_SYSTEM_DIRECTORY");
    // Where this library lies does not change while it is loaded; finding
    // it (dladdr searches the symbol tables) costs more than the whole
    // service call that asks, so it is found once.
    static const std::string ours = directoryOfThisLibrary();
    const std::string_view directory =
        configured != nullptr && configured[0] == '/' ? std::string_view(configured) : ours;
    if (directory.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const auto length = static_cast<UINT>(directory.size());
    if (buffer == nullptr || length + 1 > size) {
        return length + 1;
    }
    std::memcpy(buffer, directory.data(), length);
    buffer[length] = '\0';
    return length;
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
