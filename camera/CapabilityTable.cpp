#include "camera/CapabilityTable.h"

#include "platform/trace/Trace.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/NamedMutex.h"

namespace CapabilityTable {

namespace {

LPOLESTR text(const WCHAR* constant) {
    return const_cast<LPOLESTR>(constant);
}

GUID* guid(const GUID& constant) {
    return const_cast<GUID*>(&constant);
}

// The table as each state of the suppression mutex gives it, written once
// at load and never again: a pointer handed out stays valid and unchanged for
// the module's life, whichever thread asked and whatever it did since.
const WIA_DEV_CAP_DRV connectActs[kEntries] = {
    {guid(WIA_EVENT_DEVICE_CONNECTED), WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT,
     text(QV_WIDE("Device connected")), text(QV_WIDE("Device connected")),
     text(QV_WIDE("sti.dll,-1001"))},
    {guid(WIA_EVENT_DEVICE_DISCONNECTED), WIA_NOTIFICATION_EVENT,
     text(QV_WIDE("Device disconnected")), text(QV_WIDE("Device disconnected")),
     text(QV_WIDE("sti.dll,-1001"))},
    {guid(WIA_CMD_SYNCHRONIZE), 0, text(QV_WIDE("Synchronize")), text(QV_WIDE("Synchronize")),
     text(QV_WIDE("sti.dll,-2000"))},
};
const WIA_DEV_CAP_DRV connectNotifies[kEntries] = {
    {guid(WIA_EVENT_DEVICE_CONNECTED), WIA_NOTIFICATION_EVENT, text(QV_WIDE("Device connected")),
     text(QV_WIDE("Device connected")), text(QV_WIDE("sti.dll,-1001"))},
    connectActs[1],
    connectActs[2],
};

}  // namespace

const char* suppressionMutexName(const OSVERSIONINFOA* version) {
    // Version 5.1 on the NT platform gets the global name, 4.0 the plain one.
    const bool globalNamespace = version != nullptr &&
                                 version->dwPlatformId == VER_PLATFORM_WIN32_NT &&
                                 version->dwMajorVersion >= 5;
    return globalNamespace ? kGlobalSuppressionMutex : kSuppressionMutex;
}

bool connectSuppressed() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    const char* name = suppressionMutexName(GetVersionExA(&version) ? &version : nullptr);
    // Opens without creating, so asking cannot cause suppression. The handle is closed at once, as
    // holding it would keep the mutex alive after its creator let go.
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name);
    if (mutex == nullptr) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

WIA_DEV_CAP_DRV* current() {
    const bool suppressed = connectSuppressed();
    TRACE("connected event flags %u",
          static_cast<unsigned>(suppressed ? WIA_NOTIFICATION_EVENT
                                           : WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT));
    // The service's type is not const; a caller writing through it breaks
    // the contract (the tables lie in read-only memory once relocated).
    return const_cast<WIA_DEV_CAP_DRV*>(suppressed ? connectNotifies : connectActs);
}

}  // namespace CapabilityTable
