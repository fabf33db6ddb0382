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

// Trivially destructible, so the module can still be unloaded.
thread_local WIA_DEV_CAP_DRV threadTable[kEntries];

}  // namespace

const char* suppressionMutexName(const OSVERSIONINFOA* version) {
    const bool globalNamespace = version != nullptr &&
                                 version->dwPlatformId == VER_PLATFORM_WIN32_NT &&
                                 version->dwMajorVersion >= 5;
    return globalNamespace ? kGlobalSuppressionMutex : kSuppressionMutex;
}

bool connectSuppressed() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    const char* name = suppressionMutexName(GetVersionExA(&version) ? &version : nullptr);
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name);
    if (mutex == nullptr) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

WIA_DEV_CAP_DRV* current() {
    const ULONG connected =
        connectSuppressed() ? WIA_NOTIFICATION_EVENT : WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT;
    TRACE("connected event flags %u", static_cast<unsigned>(connected));
    WIA_DEV_CAP_DRV* table = threadTable;
    table[0] = {guid(WIA_EVENT_DEVICE_CONNECTED), connected, text(QV_WIDE("Device connected")),
                text(QV_WIDE("Device connected")), text(QV_WIDE("sti.dll,-1001"))};
    table[1] = {guid(WIA_EVENT_DEVICE_DISCONNECTED), WIA_NOTIFICATION_EVENT,
                text(QV_WIDE("Device disconnected")), text(QV_WIDE("Device disconnected")),
                text(QV_WIDE("sti.dll,-1001"))};
    table[2] = {guid(WIA_CMD_SYNCHRONIZE), 0, text(QV_WIDE("Synchronize")),
                text(QV_WIDE("Synchronize")), text(QV_WIDE("sti.dll,-2000"))};
    return table;
}

}  // namespace CapabilityTable
