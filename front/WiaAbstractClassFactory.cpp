/*
 * Makes the driver's device objects and keeps the module loaded while a factory reference or a
 * server lock is outstanding. A host gets a factory holding one reference, asks CreateInstance()
 * for a device, and releases the factory when done. AddRef() and Release() move the module count
 * along with the object's own, while LockServer() moves the module count alone, so a lock outlasts
 * the factory it was taken through.
 */
#include "front/WiaAbstractClassFactory.h"

#include <new>

#include "front/Module.h"
#include "front/WiaAbstractDevice.h"
#include "platform/trace/Trace.h"
#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"
#include "platform/win32/interlocked.h"

WiaAbstractClassFactory* WiaAbstractClassFactory::create() {
    TRACE_SCOPE("WiaAbstractClassFactory", "create");
    auto* factory = new (std::nothrow) WiaAbstractClassFactory;
    if (factory != nullptr) {
        // references_ starts at 0, so this call makes the first reference and counts it in the
        // module too.
        factory->AddRef();
    }
    return factory;
}

HRESULT WiaAbstractClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
    TRACE_SCOPE("WiaAbstractClassFactory", "QueryInterface");
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG WiaAbstractClassFactory::AddRef() {
    TRACE_SCOPE("WiaAbstractClassFactory", "AddRef");
    module::addRef();
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG WiaAbstractClassFactory::Release() {
    TRACE_SCOPE("WiaAbstractClassFactory", "Release");
    module::release();
    // Kept in a local, since references_ is gone once the object is deleted.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT WiaAbstractClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                void** ppvObject) {
    TRACE_SCOPE("WiaAbstractClassFactory", "CreateInstance");
    if (riid != IID_IStiUSD && riid != IID_IWiaItem && riid != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    // An outer object may ask for nothing but IUnknown: the other interfaces delegate back to it,
    // so it needs the inner unknown to control the device's own count.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    WiaAbstractDevice* device = WiaAbstractDevice::create(pUnkOuter);
    if (device == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Born with one reference: after the query the caller holds the only one,
    // or, when the query failed, the object is gone.
    const HRESULT hr = device->NonDelegatingQueryInterface(riid, ppvObject);
    // On success the count goes 1, 2, 1; after a failed query it goes 1, 0 and the device deletes
    // itself.
    device->NonDelegatingRelease();
    return hr;
}

HRESULT WiaAbstractClassFactory::LockServer(BOOL fLock) {
    TRACE_SCOPE("WiaAbstractClassFactory", "LockServer");
    if (fLock != FALSE) {
        module::addRef();
    } else {
        module::release();
    }
    return S_OK;
}
