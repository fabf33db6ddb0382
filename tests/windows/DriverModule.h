// The driver module as the Still Image service holds it: loaded from the
// build's bin folder by path, its two exports looked up by name.
#pragma once

#include <string>

#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"

namespace windowstest {

// The folder of the build's modules (the parent of this program's folder).
std::string moduleFolder();

class DriverModule {
public:
    DriverModule();
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    HMODULE handle() const { return module_; }
    HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out) const;
    HRESULT canUnloadNow() const;

private:
    HMODULE module_ = nullptr;
    PFN_DllGetClassObject getClassObject_ = nullptr;
    PFN_DllCanUnloadNow canUnloadNow_ = nullptr;
};

// Holds one COM reference and drops it when it goes.
template <class T>
class Held {
public:
    Held() = default;
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    void** out() {
        reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    void reset() {
        if (pointer_ != nullptr) {
            pointer_->Release();
            pointer_ = nullptr;
        }
    }

private:
    T* pointer_ = nullptr;
};

}  // namespace windowstest
