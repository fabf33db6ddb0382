#include "host/wiahost/DriverModule.h"

#include "platform/win32/library.h"

namespace wiahost {

std::string DriverModule::defaultPath() {
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "QvWiaZph.dll";
    }
    return std::string(directory, length) + "/QvWiaZph.dll";
}

DriverModule::~DriverModule() {
    unload();
}

HRESULT DriverModule::load(const std::string& path) {
    unload();
    library_ = LoadLibraryA(path.c_str());
    if (library_ == nullptr) {
        return E_FAIL;
    }
    getClassObject_ =
        reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(library_, "DllGetClassObject"));
    canUnloadNow_ =
        reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(library_, "DllCanUnloadNow"));
    if (getClassObject_ == nullptr || canUnloadNow_ == nullptr) {
        unload();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT DriverModule::getClassObject(REFCLSID clsid, REFIID riid, void** object) const {
    return getClassObject_ == nullptr ? E_FAIL : getClassObject_(clsid, riid, object);
}

HRESULT DriverModule::canUnloadNow() const {
    return canUnloadNow_ == nullptr ? S_OK : canUnloadNow_();
}

void DriverModule::unload() {
    if (library_ != nullptr) {
        FreeLibrary(library_);
    }
    library_ = nullptr;
    getClassObject_ = nullptr;
    canUnloadNow_ = nullptr;
}

}  // namespace wiahost
