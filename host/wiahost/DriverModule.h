// A loaded driver module: its two entry points, and the unload that follows
// when it says it may go.
#pragma once

#include <string>

#include "platform/wia/Unknown.h"

namespace wiahost {

class DriverModule {
public:
    // The camera driver as the build installs it, in the system directory.
    static std::string defaultPath();

    DriverModule() = default;
    ~DriverModule();
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // E_FAIL when the file cannot be loaded or lacks an entry point.
    HRESULT load(const std::string& path);
    bool loaded() const { return library_ != nullptr; }
    HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** object) const;
    HRESULT canUnloadNow() const;
    // Unloads unconditionally; callers ask canUnloadNow first.
    void unload();

private:
    HMODULE library_ = nullptr;
    PFN_DllGetClassObject getClassObject_ = nullptr;
    PFN_DllCanUnloadNow canUnloadNow_ = nullptr;
};

}  // namespace wiahost
