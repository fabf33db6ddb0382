// Null-safe owner of the device object's one camera device. Every forwarding
// operation passes its arguments unchanged and returns the camera's result;
// without a camera it answers false, no root, or E_FAIL.
//
// A call in progress keeps the camera it started with alive: release() only
// drops the holder's share, and the camera is destroyed when the last call
// using it returns. So a disconnect notification never pulls the camera out
// from under another thread, and the device object needs no lock for it.
#pragma once

#include <memory>
#include <mutex>

#include "front/AbstractCamera.h"
#include "platform/threads/ThreadSafety.h"

class CameraHolder {
public:
    CameraHolder() = default;
    virtual ~CameraHolder();
    CameraHolder(const CameraHolder&) = delete;
    CameraHolder& operator=(const CameraHolder&) = delete;

    // Makes a camera if there is none; a camera that cannot be made shows up
    // later, as E_FAIL from the forwarding operations.
    void create();
    void release();

    bool cameraConnected();
    IWiaDrvItem* buildImageTree(BYTE* context, LONG* deviceError);
    HRESULT stiInitialize(IStiUSD* device, HINSTANCE instance, HKEY parametersKey,
                          LPCWSTR portName);
    HRESULT wiaInitialize(IWiaMiniDrv* miniDriver, BSTR deviceId, BSTR rootFullItemName);
    HRESULT setNotificationHandle(HANDLE event);
    HRESULT deleteItem(BYTE* context);
    HRESULT initDeviceProperties(BYTE* context);
    HRESULT initImageInformation(BYTE* context);
    HRESULT deviceCommand(BYTE* context, LONG flags, const GUID* command, IWiaDrvItem** newItem,
                          LONG* deviceError);
    HRESULT getImage(BYTE* context, BYTE** data, LONG* size, MINIDRV_TRANSFER_CONTEXT* transfer);
    HRESULT getCapabilities(LONG flags, WIA_DEV_CAP_DRV** capabilities, LONG* count);
    HRESULT updateItemSize(BYTE* context);
    HRESULT writeItemProperties(BYTE* context, PROPSPEC property);
    HRESULT readItemProperties(BYTE* context, LONG flags, ULONG count, const PROPSPEC* properties);
    HRESULT freeDrvItemContext(BYTE* specContext);
    HRESULT drvUnInitializeWia(BYTE* context);

private:
    std::shared_ptr<AbstractCamera> current() const;

    // Guards only the pointer itself, never a camera call.
    mutable qvthreads::Mutex mutex_;
    std::shared_ptr<AbstractCamera> camera_ QV_GUARDED_BY(mutex_);
};
