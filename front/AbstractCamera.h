// The camera device as the front sees it. The slot order is fixed: the
// destructor, then the sixteen operations below.
//
// Contract of every slot (PtpCamera is the implementation):
// - Callers: the front forwards each call of the still-image and WIA
//   services through CameraHolder, from any of their threads, and the
//   picture converter calls getImage during a transfer.
// - At the same time: any slot may run while any other runs on another
//   thread, each seeing a consistent camera object; setNotificationHandle
//   runs inside the front's notification lock, so never twice at once. The
//   destructor runs once no call is left (the holder shares the camera with
//   each call).
// - Blocking: a slot that reaches the camera waits without a time limit for
//   the camera's lock (another thread's or process's exchange), then for
//   its exchanges, each bounded by the transfer timeout (3 s without a
//   byte); a tree build makes one exchange per picture (a second build
//   waits for the first), getImage moves the whole picture. readItemProperties
//   never waits for this camera object's transfer: it does not reach the
//   camera while one runs. Slots that do not reach the camera return at once.
// - Failures: no exception of the camera model leaves a slot; a camera
//   error, or memory running out, ends it with E_FAIL unless the slot names
//   another result. Out-values are left as they were on a failure unless
//   the slot says otherwise.
#pragma once

#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"

class AbstractCamera {
public:
    virtual ~AbstractCamera() = default;

    // Whether the camera is there: always true (the services tell a
    // disconnect). Never reaches the camera.
    virtual bool cameraConnected() = 0;
    // drvInitializeWia: a new item tree, the root with an item per picture,
    // replacing (and unlinking) the one built before; context is unused.
    // Returns the root with a reference for the caller, or null: no session,
    // no memory, the service refused the root, or a camera error, for which
    // *deviceError (when given) gets the ListingFailure value (which
    // picture, which error). Items added before a failure stay linked.
    virtual IWiaDrvItem* buildImageTree(BYTE* context, LONG* deviceError) = 0;
    // IStiUSD::Initialize: opens the camera on portName (the only argument
    // used), closing and destroying the protocol object of an earlier call
    // first. S_OK; E_FAIL when no protocol object can be made or the open
    // command fails (a protocol object may then stay, without a session).
    virtual HRESULT stiInitialize(IStiUSD* device, HINSTANCE instance, HKEY parametersKey,
                                  LPCWSTR portName) = 0;
    // drvInitializeWia, before the tree build: the first call keeps
    // miniDriver and rootFullItemName; the first of a WIA period makes the
    // property tables (one exchange). S_OK; E_FAIL without a session or on a
    // camera error. Always waits 500 ms before it returns, also on failure.
    virtual HRESULT wiaInitialize(IWiaMiniDrv* miniDriver, BSTR deviceId,
                                  BSTR rootFullItemName) = 0;
    // IStiUSD::SetNotificationHandle: a valid event starts the notification
    // worker (S_OK, or HRESULT_FROM_WIN32 of a failed thread start); null or
    // INVALID_HANDLE_VALUE stops it, waiting at most 400 ms (S_OK).
    virtual HRESULT setNotificationHandle(HANDLE event) = 0;
    // drvDeleteItem: deletes the item's picture on the camera, found where
    // the listing puts it or, after another program changed the pictures,
    // again by its identity. S_OK; WIA_ERROR_ITEM_DELETED when that picture
    // is gone or cannot be told apart any more (nothing deleted);
    // WIA_ERROR_OFFLINE when the device went away; E_FAIL for the root, an
    // unknown context, a protected picture and other camera errors.
    virtual HRESULT deleteItem(BYTE* context) = 0;
    // drvInitItemProperties for the root: the root's property names and
    // values, the camera's counts and properties, then the attributes.
    // E_FAIL without property tables (no wiaInitialize) or on a camera error
    // (values written so far stay, no attributes); a failing service helper
    // passes its own result.
    virtual HRESULT initDeviceProperties(BYTE* context) = 0;
    // drvInitItemProperties for any other item: a picture's size, format and
    // time stamp (of the picture listed, found as for deleteItem), or a
    // folder's or file's access rights. E_INVALIDARG for a null context;
    // WIA_ERROR_ITEM_DELETED when the picture is gone; E_FAIL without
    // property tables or on a camera error (values written so far stay); a
    // failing service helper passes its own result.
    virtual HRESULT initImageInformation(BYTE* context) = 0;
    // drvDeviceCommand: no command is supported. *newItem (when given) is set
    // to null; returns E_NOTIMPL.
    virtual HRESULT deviceCommand(BYTE* context, LONG flags, const GUID* command,
                                  IWiaDrvItem** newItem, LONG* deviceError) = 0;
    // The picture converter, during drvAcquireItemData: the item's whole
    // picture as the camera stores it, in a LocalAlloc block the caller frees
    // with LocalFree; progress goes to transfer's callback (when given).
    // The picture is found as for deleteItem. While it comes, this camera
    // object's property reads answer without the camera (readItemProperties).
    // S_OK with *data and *size set; E_POINTER for a null data or size;
    // WIA_ERROR_ITEM_DELETED when the picture is gone or ambiguous;
    // WIA_ERROR_OFFLINE when the device went away; HRESULT_FROM_WIN32(
    // ERROR_CANCELLED) when the application stopped it through its callback;
    // E_FAIL for the root, a picture above 2 GB, no memory, other camera
    // errors. On a failure *data is not set; *size may hold the picture's
    // size.
    virtual HRESULT getImage(BYTE* context, BYTE** data, LONG* size,
                             MINIDRV_TRANSFER_CONTEXT* transfer) = 0;
    // drvGetCapabilities: the commands, the events or both (flags), as a
    // table of the module's, never rewritten, valid for the module's life.
    // E_INVALIDARG for other flags (checked first), E_POINTER for a null
    // out-pointer. Never reaches the camera.
    virtual HRESULT getCapabilities(LONG flags, WIA_DEV_CAP_DRV** capabilities, LONG* count) = 0;
    // After a property write (drvValidateItemProperties): the item size for
    // the chosen format, written to the item: for a bitmap from the item's
    // lines and bytes per line, otherwise the picture's size on the camera
    // (asked for once). The result of that write; E_FAIL for the root, an
    // unknown context or a camera error.
    virtual HRESULT updateItemSize(BYTE* context) = 0;
    // drvWriteItemProperties, one property at a time: sends a camera
    // property's new value. E_FAIL for a property the camera has not, a
    // type other than a number or text, or a camera error; a failing read of
    // a text value passes its own result.
    virtual HRESULT writeItemProperties(BYTE* context, PROPSPEC property) = 0;
    // drvReadItemProperties: reads the camera properties asked for into the
    // item, and a picture's thumbnail when it or its size is asked for (once
    // per item and listing, also when it cannot be had; the thumbnail's
    // outcome is never the result: one not had leaves it empty). While this
    // camera object transfers a picture nothing reaches the camera: the
    // values stay as the item holds them and a thumbnail waits for a later
    // read (no read waits for a transfer or talks in its middle).
    // E_INVALIDARG for count above 0 with null properties; E_FAIL on a
    // camera error (values read so far stay); otherwise the result of the
    // last camera value written, S_OK when none was.
    virtual HRESULT readItemProperties(BYTE* context, LONG flags, ULONG count,
                                       const PROPSPEC* properties) = 0;
    // drvFreeDrvItemContext: a context owns nothing; S_OK.
    virtual HRESULT freeDrvItemContext(BYTE* specContext) = 0;
    // drvUnInitializeWia: ends one WIA user; the last one's end frees the
    // property tables. Always S_OK; never reaches the camera.
    virtual HRESULT drvUnInitializeWia(BYTE* context) = 0;
};
