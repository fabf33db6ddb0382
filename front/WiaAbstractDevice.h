// The one COM object the still-image and WIA services hold for a camera:
// IStiUSD and IWiaMiniDrv on a single object that supports aggregation.
// Camera work is forwarded to the camera device behind a CameraHolder.
#pragma once

#include <atomic>
#include <optional>

#include "front/CameraHolder.h"
#include "imaging/ImageFormat.h"
#include "platform/threads/ThreadSafety.h"
#include "platform/trace/Trace.h"
#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"
#include "platform/win32/critical_section.h"

class WiaAbstractDevice final : public IStiUSD, public IWiaMiniDrv {
public:
    // A new object holding one reference, or nullptr when memory runs out.
    static WiaAbstractDevice* create(IUnknown* outer);

    // The non-delegating unknown: the object's identity.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppvObject);
    ULONG NonDelegatingAddRef();
    // Deletes the object when the count reaches 0, so a caller giving up the last reference must
    // not touch the device afterwards. Returns the count left.
    ULONG NonDelegatingRelease();

    // IUnknown of both interfaces: passed on to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // Under aggregation this goes to the outer object; the device itself ends when its inner
    // unknown is released for the last time.
    ULONG STDMETHODCALLTYPE Release() override;

    // IStiUSD
    HRESULT STDMETHODCALLTYPE Initialize(PSTIDEVICECONTROL pHelDcb, DWORD dwStiVersion,
                                         HKEY hParametersKey) override;
    HRESULT STDMETHODCALLTYPE GetCapabilities(PSTI_USD_CAPS pDevCaps) override;
    // Fills in what StatusMask asks for, and moves a pending connect notification into
    // pendingEvent_ for GetNotificationData() to deliver.
    HRESULT STDMETHODCALLTYPE GetStatus(PSTI_DEVICE_STATUS pDevStatus) override;
    HRESULT STDMETHODCALLTYPE DeviceReset() override;
    HRESULT STDMETHODCALLTYPE Diagnostic(LPSTI_DIAG pBuffer) override;
    HRESULT STDMETHODCALLTYPE Escape(STI_RAW_CONTROL_CODE EscapeFunction, LPVOID lpInData,
                                     DWORD cbInDataSize, LPVOID pOutData, DWORD dwOutDataSize,
                                     LPDWORD pdwActualData) override;
    // Hides the Win32 function of the same name inside this class: member code that wants the
    // thread's error code has to write ::GetLastError().
    HRESULT STDMETHODCALLTYPE GetLastError(LPDWORD pdwLastDeviceError) override;
    // Succeeds without taking a lock, so it keeps no other call out.
    HRESULT STDMETHODCALLTYPE LockDevice() override;
    HRESULT STDMETHODCALLTYPE UnLockDevice() override;
    // This and the three raw calls after it return E_NOTIMPL: no buffer or byte count is written
    // and no overlapped operation is started.
    HRESULT STDMETHODCALLTYPE RawReadData(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes,
                                          LPOVERLAPPED lpOverlapped) override;
    HRESULT STDMETHODCALLTYPE RawWriteData(LPVOID lpBuffer, DWORD nNumberOfBytes,
                                           LPOVERLAPPED lpOverlapped) override;
    HRESULT STDMETHODCALLTYPE RawReadCommand(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes,
                                             LPOVERLAPPED lpOverlapped) override;
    HRESULT STDMETHODCALLTYPE RawWriteCommand(LPVOID lpBuffer, DWORD nNumberOfBytes,
                                              LPOVERLAPPED lpOverlapped) override;
    HRESULT STDMETHODCALLTYPE SetNotificationHandle(HANDLE hEvent) override;
    // Hands out pendingEvent_ and clears it, so a second call without a new event fails with
    // ERROR_NO_MORE_ITEMS.
    HRESULT STDMETHODCALLTYPE GetNotificationData(LPSTINOTIFY lpNotify) override;
    HRESULT STDMETHODCALLTYPE GetLastErrorInfo(STI_ERROR_INFO* pLastErrorInfo) override;

    // IWiaMiniDrv
    HRESULT STDMETHODCALLTYPE drvInitializeWia(BYTE* pWiasContext, LONG lFlags, BSTR bstrDeviceID,
                                               BSTR bstrRootFullItemName, IUnknown* pStiDevice,
                                               IUnknown* pIUnknownOuter,
                                               IWiaDrvItem** ppIDrvItemRoot,
                                               IUnknown** ppIUnknownInner,
                                               LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvAcquireItemData(BYTE* pWiasContext, LONG lFlags,
                                                 PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                                 LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvInitItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                    LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvValidateItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                        ULONG nPropSpec, const PROPSPEC* pPropSpec,
                                                        LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvWriteItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                     PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                                     LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvReadItemProperties(BYTE* pWiasContext, LONG lFlags,
                                                    ULONG nPropSpec, const PROPSPEC* pPropSpec,
                                                    LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvLockWiaDevice(BYTE* pWiasContext, LONG lFlags,
                                               LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvUnLockWiaDevice(BYTE* pWiasContext, LONG lFlags,
                                                 LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvAnalyzeItem(BYTE* pWiasContext, LONG lFlags,
                                             LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvGetDeviceErrorStr(LONG lFlags, LONG lDevErrVal,
                                                   LPOLESTR* ppszDevErrStr,
                                                   LONG* plDevErr) override;
    HRESULT STDMETHODCALLTYPE drvDeviceCommand(BYTE* pWiasContext, LONG lFlags,
                                               const GUID* pGUIDCommand, IWiaDrvItem** ppWiaDrvItem,
                                               LONG* plErr) override;
    HRESULT STDMETHODCALLTYPE drvGetCapabilities(BYTE* pWiasContext, LONG ulFlags, LONG* pcelt,
                                                 WIA_DEV_CAP_DRV** ppCapabilities,
                                                 LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvDeleteItem(BYTE* pWiasContext, LONG lFlags,
                                            LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvFreeDrvItemContext(LONG lFlags, BYTE* pSpecContext,
                                                    LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvGetWiaFormatInfo(BYTE* pWiasContext, LONG lFlags, LONG* pcelt,
                                                  WIA_FORMAT_INFO** ppwfi,
                                                  LONG* plDevErrVal) override;
    HRESULT STDMETHODCALLTYPE drvNotifyPnpEvent(const GUID* pEventGUID, BSTR bstrDeviceID,
                                                ULONG ulReserved) override;
    HRESULT STDMETHODCALLTYPE drvUnInitializeWia(BYTE* pWiasContext) override;

private:
    // The third interface table: an IUnknown whose methods are the object's
    // non-delegating ones. It is what an aggregating outer object holds.
    class NonDelegatingUnknown final : public IUnknown {
    public:
        // Stores just the reference: inner_ is built before the device's fields declared after it,
        // so a call into the owner here would find them uninitialised.
        explicit NonDelegatingUnknown(WiaAbstractDevice& owner) : owner_(owner) {
            TRACE_SCOPE("NonDelegatingUnknown", "NonDelegatingUnknown");
        }
        virtual ~NonDelegatingUnknown() = default;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
            TRACE_SCOPE("NonDelegatingUnknown", "QueryInterface");
            return owner_.NonDelegatingQueryInterface(riid, ppvObject);
        }
        ULONG STDMETHODCALLTYPE AddRef() override {
            TRACE_SCOPE("NonDelegatingUnknown", "AddRef");
            return owner_.NonDelegatingAddRef();
        }
        ULONG STDMETHODCALLTYPE Release() override {
            TRACE_SCOPE("NonDelegatingUnknown", "Release");
            // The last release deletes the owner and this object with it, so no member may be used
            // after the call.
            return owner_.NonDelegatingRelease();
        }

    private:
        // Not counted: this object is a member of its owner and cannot outlive it.
        WiaAbstractDevice& owner_;
    };

    // Private like the destructor, so outside code can neither put a device on the stack nor
    // delete one; create() and NonDelegatingRelease() are the ways in and out.
    explicit WiaAbstractDevice(IUnknown* outer);
    virtual ~WiaAbstractDevice();

    IWiaDrvItem* BuildDeviceItemTree(BYTE* pWiasContext, LONG* plDevErrVal);
    // The data transfer's own steps.
    static HRESULT ValidateDataTransferContext(PMINIDRV_TRANSFER_CONTEXT pmdtc);
    static HRESULT SendBitmapHeader(PMINIDRV_TRANSFER_CONTEXT pmdtc);

    NonDelegatingUnknown inner_{*this};
    LONG references_ = 1;
    BOOL valid_ = FALSE;
    IUnknown* controllingUnknown_ = nullptr;  // no reference held
    IStiDeviceControl* deviceControl_ = nullptr;
    std::atomic<bool> connectPending_{false};  // raised by a connect notification
    DWORD lastDeviceError_ = 0;
    CRITICAL_SECTION notificationLock_{};
    HANDLE event_ = INVALID_HANDLE_VALUE;
    // The WIA identity: kept by the first drvInitializeWia with an STI
    // device; two calls at once copy and free it one after the other.
    qvthreads::Mutex identityMutex_;
    IUnknown* stiDevice_ QV_GUARDED_BY(identityMutex_) = nullptr;  // no reference held
    BSTR deviceId_ QV_GUARDED_BY(identityMutex_) = nullptr;
    BSTR rootItemName_ QV_GUARDED_BY(identityMutex_) = nullptr;
    // The format lists of the three kinds of item, made together by the
    // first drvGetWiaFormatInfo and never written again, so every caller
    // shares its kind's list and none sees another item's.
    qvthreads::Mutex formatMutex_;
    WIA_FORMAT_INFO* formatList_ QV_GUARDED_BY(formatMutex_) = nullptr;
    // Set by GetStatus, handed out and cleared by GetNotificationData.
    qvthreads::Mutex eventMutex_;
    GUID pendingEvent_ QV_GUARDED_BY(eventMutex_){};
    // The picture converter, destroyed in its place among the destruction's
    // steps (before the module count drops); imageFormat_ names it until then.
    std::optional<ImageFormat> converter_;
    ImageFormat& imageFormat_{converter_.emplace()};
    CameraHolder camera_;
};
