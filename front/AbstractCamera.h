// The camera device as the front sees it. The slot order is fixed: the
// destructor, then the sixteen operations below.
#pragma once

#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"

class AbstractCamera {
public:
    virtual ~AbstractCamera() = default;

    virtual bool cameraConnected() = 0;
    virtual IWiaDrvItem* buildImageTree(BYTE* context, LONG* deviceError) = 0;
    virtual HRESULT stiInitialize(IStiUSD* device, HINSTANCE instance, HKEY parametersKey,
                                  LPCWSTR portName) = 0;
    virtual HRESULT wiaInitialize(IWiaMiniDrv* miniDriver, BSTR deviceId,
                                  BSTR rootFullItemName) = 0;
    virtual HRESULT setNotificationHandle(HANDLE event) = 0;
    virtual HRESULT deleteItem(BYTE* context) = 0;
    virtual HRESULT initDeviceProperties(BYTE* context) = 0;
    virtual HRESULT initImageInformation(BYTE* context) = 0;
    virtual HRESULT deviceCommand(BYTE* context, LONG flags, const GUID* command,
                                  IWiaDrvItem** newItem, LONG* deviceError) = 0;
    virtual HRESULT getImage(BYTE* context, BYTE** data, LONG* size,
                             MINIDRV_TRANSFER_CONTEXT* transfer) = 0;
    virtual HRESULT getCapabilities(LONG flags, WIA_DEV_CAP_DRV** capabilities, LONG* count) = 0;
    virtual HRESULT updateItemSize(BYTE* context) = 0;
    virtual HRESULT writeItemProperties(BYTE* context, PROPSPEC property) = 0;
    virtual HRESULT readItemProperties(BYTE* context, LONG flags, ULONG count,
                                       const PROPSPEC* properties) = 0;
    virtual HRESULT freeDrvItemContext(BYTE* specContext) = 0;
    virtual HRESULT drvUnInitializeWia(BYTE* context) = 0;
};
