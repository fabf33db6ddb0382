#include "tests/windows/DriverModule.h"

#include <stdexcept>

namespace windowstest {

std::string moduleFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder.erase(folder.find_last_of('\\'));  // the program's folder, bin\tests
    folder.erase(folder.find_last_of('\\'));
    return folder;
}

DriverModule::DriverModule() {
    const std::string path = moduleFolder() + "\\QvWiaZph.dll";
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        throw std::runtime_error("cannot load " + path);
    }
    // Through the generic function type: FARPROC returns a value.
    using Generic = void (*)();
    getClassObject_ = reinterpret_cast<PFN_DllGetClassObject>(
        reinterpret_cast<Generic>(GetProcAddress(module_, "DllGetClassObject")));
    canUnloadNow_ = reinterpret_cast<PFN_DllCanUnloadNow>(
        reinterpret_cast<Generic>(GetProcAddress(module_, "DllCanUnloadNow")));
    if (getClassObject_ == nullptr || canUnloadNow_ == nullptr) {
        FreeLibrary(module_);
        throw std::runtime_error("QvWiaZph.dll lacks its entry points");
    }
}

DriverModule::~DriverModule() {
    FreeLibrary(module_);
}

HRESULT DriverModule::getClassObject(REFCLSID clsid, REFIID iid, void** out) const {
    return getClassObject_(clsid, iid, out);
}

HRESULT DriverModule::canUnloadNow() const {
    return canUnloadNow_();
}

}  // namespace windowstest
