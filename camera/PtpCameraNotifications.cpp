// Commands, capabilities and the still-image service's notification event.
#include "camera/CapabilityTable.h"
#include "camera/PtpCamera.h"
#include "platform/trace/Trace.h"
#include "platform/win32/windows.h"

// The table holds the two events in entries 0 and 1 and the command in entry 2, so each accepted
// request is one unbroken run of entries and needs no copying. For WIA_DEVICE_COMMANDS alone the
// caller gets table + 2 and a count of 1; for both flags, the table's start and 3. A change to the
// table's order or length must be matched in these numbers. The flags are judged before the
// pointers, so an unknown request gives E_INVALIDARG even when both pointers are null.
HRESULT PtpCamera::getCapabilities(LONG flags, WIA_DEV_CAP_DRV** capabilities, LONG* count) {
    TRACE_SCOPE("PtpCamera", "getCapabilities");
    LONG first = 0;
    LONG entries = 0;
    switch (flags) {
        case WIA_DEVICE_COMMANDS:
            first = 2;
            entries = 1;
            break;
        case WIA_DEVICE_EVENTS:
            first = 0;
            entries = 2;
            break;
        case WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS:
            first = 0;
            entries = 3;
            break;
        default:
            return E_INVALIDARG;
    }
    if (capabilities == nullptr || count == nullptr) {
        return E_POINTER;
    }
    WIA_DEV_CAP_DRV* table = CapabilityTable::current();
    *count = entries;
    *capabilities = table + first;
    return S_OK;
}

HRESULT PtpCamera::deviceCommand(BYTE* /*context*/, LONG /*flags*/, const GUID* /*command*/,
                                 IWiaDrvItem** newItem, LONG* /*deviceError*/) {
    TRACE_SCOPE("PtpCamera", "deviceCommand");
    // Cleared although the call fails, so the caller never finds an old or uninitialised item
    // pointer here.
    if (newItem != nullptr) {
        *newItem = nullptr;
    }
    return E_NOTIMPL;  // taking a picture is not supported
}

// A usable handle starts notification; null or INVALID_HANDLE_VALUE stops it.
HRESULT PtpCamera::setNotificationHandle(HANDLE event) {
    TRACE_SCOPE("PtpCamera", "setNotificationHandle");
    if (event != nullptr && event != INVALID_HANDLE_VALUE) {
        notifyEvent_ = event;
        pendingEvent_ = GUID_NULL;
        // The thread handle stays set until stopNotificationThread closes it, even after the
        // thread has returned. A second usable event therefore replaces notifyEvent_ without
        // starting another thread.
        if (notifyThread_ == nullptr) {
            TRACE("Creating Notification thread");
            notifyThread_ =
                CreateThread(nullptr, kNotifyStackSize, runNotificatinoThread, this, 0, nullptr);
            if (notifyThread_ == nullptr) {
                return HRESULT_FROM_WIN32(GetLastError());
            }
        }
        return S_OK;
    }
    TRACE("Stopping Notification thread");
    stopNotificationThread();
    return S_OK;
}

// Can be called repeatedly: once the handle is closed and null, a further call merely sets the
// stop event again. The event is set before the wait, and the handle is closed after it because
// the wait needs it open.
void PtpCamera::stopNotificationThread() {
    if (stopEvent_ != nullptr && stopEvent_ != INVALID_HANDLE_VALUE) {
        SetEvent(stopEvent_);
    }
    if (notifyThread_ != nullptr) {
        WaitForSingleObject(notifyThread_, kNotifyStopWait);
        CloseHandle(notifyThread_);
        notifyThread_ = nullptr;
        pendingEvent_ = GUID_NULL;
    }
}

DWORD WINAPI PtpCamera::runNotificatinoThread(LPVOID /*camera*/) {
    TRACE_SCOPE("PtpCamera", "runNotificatinoThread");
    // The camera reports no events of its own: connect and disconnect reach
    // the driver through the services.
    return 0;
}
