// IStiUSD: the still-image service's view of the device object.
#include <atomic>
#include <cstring>

#include "front/Module.h"
#include "front/WiaAbstractDevice.h"
#include "platform/trace/Trace.h"
#include "platform/win32/pointers.h"

namespace {
// Counted in characters, with the last one reserved for the terminator that Initialize forces in.
constexpr DWORD kPortNameLength = 260;
}

HRESULT WiaAbstractDevice::Initialize(PSTIDEVICECONTROL pHelDcb, DWORD /*dwStiVersion*/,
                                      HKEY hParametersKey) {
    TRACE_SCOPE("WiaAbstractDevice", "Initialize");
    if (pHelDcb == nullptr) {
        return E_INVALIDARG;
    }
    WCHAR portName[kPortNameLength] = {};
    HRESULT hr = pHelDcb->GetMyDevicePortName(portName, kPortNameLength);
    if (FAILED(hr)) {
        return hr;
    }
    // A port name that fills the buffer without a terminator is cut, not overrun.
    portName[kPortNameLength - 1] = 0;
    // An empty name is not treated as a failure: the successful result goes back, but no camera is
    // created and pHelDcb is not kept.
    if (portName[0] == 0) {
        return hr;
    }
    camera_.create();
    // This result becomes the method's own, returned only after the control has been stored below.
    // A failure here therefore still leaves a reference for the destructor to release.
    hr = camera_.stiInitialize(this, module::instance(), hParametersKey, portName);
    // Kept, with a reference, whatever the camera said. A later Initialize
    // replaces it and releases the earlier one; exchanged in one step, so
    // that concurrent calls each release a different one.
    pHelDcb->AddRef();
    // With X stored and calls bringing A and B at once, one call gets X back and the other gets A
    // or B. Each releases what it got, and the one left in place is released by the destructor.
    IStiDeviceControl* earlier = std::atomic_ref(deviceControl_).exchange(pHelDcb);
    if (earlier != nullptr) {
        earlier->Release();
    }
    return hr;
}

HRESULT WiaAbstractDevice::GetCapabilities(PSTI_USD_CAPS pDevCaps) {
    TRACE_SCOPE("WiaAbstractDevice", "GetCapabilities");
    pDevCaps->dwVersion = STI_VERSION_REAL;
    // Tells the service that the driver signals events itself, through the handle given to
    // SetNotificationHandle, and need not be polled.
    pDevCaps->dwGenericCaps = STI_USD_GENCAP_NATIVE_PUSHSUPPORT;
    return S_OK;
}

HRESULT WiaAbstractDevice::GetStatus(PSTI_DEVICE_STATUS pDevStatus) {
    TRACE_SCOPE("WiaAbstractDevice", "GetStatus");
    if (pDevStatus == nullptr) {
        TRACE("NULL parameter");
        return E_INVALIDARG;
    }
    // Cleared before the mask is looked at, so 0 means either that no camera is connected or that
    // the caller did not ask.
    pDevStatus->dwOnlineState = 0;
    if ((pDevStatus->StatusMask & STI_DEVSTATUS_ONLINE_STATE) != 0) {
        if (camera_.cameraConnected()) {
            pDevStatus->dwOnlineState |= STI_ONLINESTATE_OPERATIONAL;
            TRACE("Device is Online");
        } else {
            TRACE("No Device found");
        }
    }
    pDevStatus->dwEventHandlingState &= ~STI_EVENTHANDLING_PENDING;
    // The order of the two tests matters: the flag is taken only when the caller asked for events,
    // so a query for the online state alone leaves the connect for a later one. The exchange lets
    // just one of two simultaneous queries report it.
    if ((pDevStatus->StatusMask & STI_DEVSTATUS_EVENTS_STATE) != 0 &&
        connectPending_.exchange(false)) {
        pDevStatus->dwEventHandlingState = STI_EVENTHANDLING_PENDING;
        qvthreads::MutexLock guard(eventMutex_);
        // Stored before the method returns, so a caller that sees the pending state can fetch the
        // event at once with GetNotificationData. There is room for one event: a second connect
        // before the fetch writes the same value again.
        pendingEvent_ = WIA_EVENT_DEVICE_CONNECTED;
    }
    return S_OK;
}

// Succeeds without touching the camera or any pending event.
HRESULT WiaAbstractDevice::DeviceReset() {
    TRACE_SCOPE("WiaAbstractDevice", "DeviceReset");
    return S_OK;
}

HRESULT WiaAbstractDevice::Diagnostic(LPSTI_DIAG pBuffer) {
    TRACE_SCOPE("WiaAbstractDevice", "Diagnostic");
    pBuffer->dwStatusMask = 0;
    std::memset(&pBuffer->sErrorInfo, 0, sizeof pBuffer->sErrorInfo);
    return S_OK;
}

HRESULT WiaAbstractDevice::Escape(STI_RAW_CONTROL_CODE /*EscapeFunction*/, LPVOID /*lpInData*/,
                                  DWORD /*cbInDataSize*/, LPVOID /*pOutData*/,
                                  DWORD /*dwOutDataSize*/, LPDWORD /*pdwActualData*/) {
    TRACE_SCOPE("WiaAbstractDevice", "Escape");
    return E_NOTIMPL;
}

HRESULT WiaAbstractDevice::GetLastError(LPDWORD pdwLastDeviceError) {
    TRACE_SCOPE("WiaAbstractDevice", "GetLastError");
    if (IsBadWritePtr(pdwLastDeviceError, sizeof(DWORD))) {
        return E_INVALIDARG;
    }
    *pdwLastDeviceError = lastDeviceError_;
    return S_OK;
}

HRESULT WiaAbstractDevice::LockDevice() {
    TRACE_SCOPE("WiaAbstractDevice", "LockDevice");
    return S_OK;
}

HRESULT WiaAbstractDevice::UnLockDevice() {
    TRACE_SCOPE("WiaAbstractDevice", "UnLockDevice");
    return S_OK;
}

HRESULT WiaAbstractDevice::RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) {
    TRACE_SCOPE("WiaAbstractDevice", "RawReadData");
    return E_NOTIMPL;
}

HRESULT WiaAbstractDevice::RawWriteData(LPVOID, DWORD, LPOVERLAPPED) {
    TRACE_SCOPE("WiaAbstractDevice", "RawWriteData");
    return E_NOTIMPL;
}

HRESULT WiaAbstractDevice::RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) {
    TRACE_SCOPE("WiaAbstractDevice", "RawReadCommand");
    return E_NOTIMPL;
}

HRESULT WiaAbstractDevice::RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) {
    TRACE_SCOPE("WiaAbstractDevice", "RawWriteCommand");
    return E_NOTIMPL;
}

HRESULT WiaAbstractDevice::SetNotificationHandle(HANDLE hEvent) {
    TRACE_SCOPE("WiaAbstractDevice", "SetNotificationHandle");
    // Lets one change of handle finish before the next begins. The destructor also comes through
    // here with a null handle, so it must delete this lock only afterwards.
    win32::CriticalSectionGuard guard(notificationLock_);
    return camera_.setNotificationHandle(hEvent);
}

HRESULT WiaAbstractDevice::GetNotificationData(LPSTINOTIFY lpNotify) {
    TRACE_SCOPE("WiaAbstractDevice", "GetNotificationData");
    // A local copy keeps the lock short: the caller's structure is filled after it has been given
    // up.
    GUID event = GUID_NULL;
    {
        // Taken and cleared in one step: each event goes out once, whole.
        qvthreads::MutexLock guard(eventMutex_);
        event = pendingEvent_;
        pendingEvent_ = GUID_NULL;
    }
    // GUID_NULL stands for no event. After one connect the first call delivers it and the second
    // ends here, leaving lpNotify untouched.
    if (event == GUID_NULL) {
        return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    }
    lpNotify->guidNotificationCode = event;
    lpNotify->dwSize = sizeof(STINOTIFY);
    std::memset(lpNotify->abNotificationData, 0, sizeof lpNotify->abNotificationData);
    return S_OK;
}

HRESULT WiaAbstractDevice::GetLastErrorInfo(STI_ERROR_INFO* pLastErrorInfo) {
    TRACE_SCOPE("WiaAbstractDevice", "GetLastErrorInfo");
    if (IsBadWritePtr(pLastErrorInfo, sizeof(STI_ERROR_INFO))) {
        return E_INVALIDARG;
    }
    pLastErrorInfo->dwGenericError = lastDeviceError_;
    // A terminator in the first place is enough to make the text empty; the rest of the buffer is
    // left as it was.
    pLastErrorInfo->szExtendedErrorText[0] = 0;
    return S_OK;
}
