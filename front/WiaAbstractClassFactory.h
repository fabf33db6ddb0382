// The class factory of the driver's device objects. Every DllGetClassObject
// makes a new one; each of its references counts in the module count.
#pragma once

#include "platform/wia/Unknown.h"

class WiaAbstractClassFactory final : public IClassFactory {
public:
    // A factory holding one reference (counted in the module count), or
    // nullptr when memory runs out.
    static WiaAbstractClassFactory* create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObject) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

private:
    WiaAbstractClassFactory() = default;
    virtual ~WiaAbstractClassFactory() = default;

    LONG references_ = 0;
};
