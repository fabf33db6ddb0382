// The device object as the camera sees it: only an identity to hand to
// wiasCreateDrvItem. Every method refuses; it lives as long as the test.
#pragma once

#include "platform/wia/Wia.h"

namespace cameratest {

// The reference count is inert, so this can be a plain member or local object: the holder's scope
// ends its life, and it has to outlast every camera that was given its address. Each driver entry
// point answers E_NOTIMPL and leaves its output arguments as they were, so a call that does reach
// the device object shows up as a failure and not as a quiet success.
class MiniDriverStub final : public IWiaMiniDrv {
public:
    // The result pointer is cleared before refusing, as COM asks of a failed query, so a caller
    // that ignores the code finds null and not a stale pointer. The interface id is not looked at:
    // even IUnknown is refused. The pointer to the result must not be null, since it is written
    // without a check.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A constant, not a count: unbalanced AddRef and Release calls cannot be detected through this
    // object.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    // Zero is never returned and nothing is deleted, which a test fixture that holds the stub by
    // value depends on.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE drvInitializeWia(BYTE*, LONG, BSTR, BSTR, IUnknown*, IUnknown*,
                                               IWiaDrvItem**, IUnknown**, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvAcquireItemData(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT,
                                                 LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvInitItemProperties(BYTE*, LONG, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvValidateItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*,
                                                        LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvWriteItemProperties(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT,
                                                     LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*,
                                                    LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvLockWiaDevice(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE drvUnLockWiaDevice(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE drvAnalyzeItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvDeviceCommand(BYTE*, LONG, const GUID*, IWiaDrvItem**,
                                               LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvGetCapabilities(BYTE*, LONG, LONG*, WIA_DEV_CAP_DRV**,
                                                 LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvDeleteItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE drvFreeDrvItemContext(LONG, BYTE*, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvGetWiaFormatInfo(BYTE*, LONG, LONG*, WIA_FORMAT_INFO**,
                                                  LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvNotifyPnpEvent(const GUID*, BSTR, ULONG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE drvUnInitializeWia(BYTE*) override { return E_NOTIMPL; }
};

}  // namespace cameratest
