// Construction, destruction, identity and reference counting.
#include "front/WiaAbstractDevice.h"

#include <new>

#include "front/Module.h"
#include "platform/trace/Trace.h"
#include "platform/win32/Event.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/com_memory.h"
#include "platform/win32/interlocked.h"

// The new object starts with references_ at 1, and that reference belongs to the caller. A failed
// event does not show here: valid_ stays FALSE and NonDelegatingQueryInterface then refuses every
// request.
WiaAbstractDevice* WiaAbstractDevice::create(IUnknown* outer) {
    TRACE_SCOPE("WiaAbstractDevice", "create");
    return new (std::nothrow) WiaAbstractDevice(outer);
}

WiaAbstractDevice::WiaAbstractDevice(IUnknown* outer) {
    TRACE_SCOPE("WiaAbstractDevice", "WiaAbstractDevice");
    InitializeCriticalSection(&notificationLock_);
    // Without an outer object the object controls itself: QueryInterface, AddRef and Release go to
    // inner_ and so to the non-delegating methods. An outer object is not counted, since it holds
    // this one and a counted pointer back would keep both alive for good.
    controllingUnknown_ = outer != nullptr ? outer : &inner_;
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event_ != nullptr && event_ != INVALID_HANDLE_VALUE) {
        valid_ = TRUE;
    }
    module::addRef();
}

WiaAbstractDevice::~WiaAbstractDevice() {
    TRACE_SCOPE("WiaAbstractDevice", "~WiaAbstractDevice");
    // Stop the camera device's event watching before anything it may use goes.
    SetNotificationHandle(nullptr);
    if (event_ != nullptr && event_ != INVALID_HANDLE_VALUE) {
        CloseHandle(event_);
    }
    if (deviceControl_ != nullptr) {
        deviceControl_->Release();
    }
    {
        qvthreads::MutexLock guard(identityMutex_);
        SysFreeString(deviceId_);
        SysFreeString(rootItemName_);
    }
    converter_.reset();
    {
        // The format lists belong to this object: freed with it, not leaked.
        qvthreads::MutexLock guard(formatMutex_);
        CoTaskMemFree(formatList_);
    }
    DeleteCriticalSection(&notificationLock_);
    camera_.release();
    // Comes after the steps above, which still run this module's code: a count of zero lets
    // DllCanUnloadNow answer S_OK.
    module::release();
}

HRESULT WiaAbstractDevice::NonDelegatingQueryInterface(REFIID riid, void** ppvObject) {
    TRACE_SCOPE("WiaAbstractDevice", "NonDelegatingQueryInterface");
    if (!valid_ || ppvObject == nullptr) {
        return E_INVALIDARG;
    }
    *ppvObject = nullptr;
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown) {
        // Hands out inner_ rather than one of the two interfaces, whose IUnknown methods would
        // lead an aggregating outer object back to itself.
        found = &inner_;
    } else if (riid == IID_IStiUSD) {
        found = static_cast<IStiUSD*>(this);
    } else if (riid == IID_IWiaMiniDrv) {
        found = static_cast<IWiaMiniDrv*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // Through the interface stored: for IStiUSD and IWiaMiniDrv that AddRef
    // reaches the controlling unknown.
    found->AddRef();
    *ppvObject = found;
    return S_OK;
}

ULONG WiaAbstractDevice::NonDelegatingAddRef() {
    TRACE_SCOPE("WiaAbstractDevice", "NonDelegatingAddRef");
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG WiaAbstractDevice::NonDelegatingRelease() {
    TRACE_SCOPE("WiaAbstractDevice", "NonDelegatingRelease");
    // Kept in a local because references_ no longer exists once delete has run, yet the count must
    // still be returned.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT WiaAbstractDevice::QueryInterface(REFIID riid, void** ppvObject) {
    TRACE_SCOPE("WiaAbstractDevice", "QueryInterface");
    return controllingUnknown_->QueryInterface(riid, ppvObject);
}

ULONG WiaAbstractDevice::AddRef() {
    TRACE_SCOPE("WiaAbstractDevice", "AddRef");
    // The count raised here is the outer object's when aggregated, otherwise references_ by way of
    // inner_.
    return controllingUnknown_->AddRef();
}

ULONG WiaAbstractDevice::Release() {
    TRACE_SCOPE("WiaAbstractDevice", "Release");
    return controllingUnknown_->Release();
}
