// The camera as the WIA and still-image front sees it, behind AbstractCamera.
// It owns one CameraProtocol, through which every exchange with the camera
// runs, and, while WIA uses the camera, one PropertyBuilder.
//
// Camera errors travel inside as _PTPCommErrors and end at each entry point
// that reaches the camera as E_FAIL (entry::failed, camera/EntryFailure.h),
// and so does memory running out: no exception of the model leaves this
// class. The protocol object and the property builder are shared with the
// calls using them, so a second stiInitialize or the last drvUnInitializeWia
// never pulls either from under a call still running on another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "camera/EntryFailure.h"
#include "camera/ItemContext.h"
#include "camera/ItemNames.h"
#include "camera/PictureListing.h"
#include "camera/PropertyBuilder.h"
#include "camera/TransferGate.h"
#include "front/AbstractCamera.h"
#include "platform/threads/ThreadSafety.h"
#include "platform/win32/LocalBlock.h"
#include "protocol/CameraProtocol.h"
#include "protocol/WideString.h"

class PtpCamera : public AbstractCamera {
public:
    // Makes the protocol object for a port name; may throw _PTPCommErrors.
    using ProtocolFactory = std::function<std::unique_ptr<CameraProtocol>(const WideString&)>;

    // Waited in every wiaInitialize, also when it fails.
    static constexpr DWORD kWiaInitializePause = 500;
    // The notification worker's stack as asked for; the platform rounds it
    // up to its own minimum.
    static constexpr SIZE_T kNotifyStackSize = 2048;
    // How long a stop waits for the notification worker to end.
    static constexpr DWORD kNotifyStopWait = 400;

    // A camera on the framed protocol of the port name stiInitialize gets.
    PtpCamera();
    // A camera whose protocol objects come from factory.
    explicit PtpCamera(ProtocolFactory factory);
    ~PtpCamera() override;
    PtpCamera(const PtpCamera&) = delete;
    PtpCamera& operator=(const PtpCamera&) = delete;

    // Session (camera object and session).
    bool cameraConnected() override;
    IWiaDrvItem* buildImageTree(BYTE* context, LONG* deviceError) override;
    HRESULT stiInitialize(IStiUSD* device, HINSTANCE instance, HKEY parametersKey,
                          LPCWSTR portName) override;
    HRESULT wiaInitialize(IWiaMiniDrv* miniDriver, BSTR deviceId, BSTR rootFullItemName) override;
    HRESULT setNotificationHandle(HANDLE event) override;
    HRESULT deleteItem(BYTE* context) override;
    HRESULT initDeviceProperties(BYTE* context) override;
    HRESULT initImageInformation(BYTE* context) override;
    HRESULT deviceCommand(BYTE* context, LONG flags, const GUID* command, IWiaDrvItem** newItem,
                          LONG* deviceError) override;
    HRESULT getImage(BYTE* context, BYTE** data, LONG* size,
                     MINIDRV_TRANSFER_CONTEXT* transfer) override;
    HRESULT getCapabilities(LONG flags, WIA_DEV_CAP_DRV** capabilities, LONG* count) override;
    HRESULT updateItemSize(BYTE* context) override;
    HRESULT writeItemProperties(BYTE* context, PROPSPEC property) override;
    HRESULT readItemProperties(BYTE* context, LONG flags, ULONG count,
                               const PROPSPEC* properties) override;
    HRESULT freeDrvItemContext(BYTE* specContext) override;
    HRESULT drvUnInitializeWia(BYTE* context) override;

    // The item's context; throws 0x2009 for the root (it has no picture) and
    // 0x2002 when the service knows no item for the WIA context. A service
    // call: never with the model's mutex held.
    ItemContext* getItemContext(BYTE* context) QV_EXCLUDES(mutex_);

    // The number of wiaInitialize calls not balanced by drvUnInitializeWia.
    std::int32_t wiaInitCount() const;
    bool hasPropertyBuilder() const { return builder() != nullptr; }

private:
    // Item tree.
    // On a camera error, *deviceError (when given) gets its code. What it
    // meets goes into listing.
    HRESULT enumCamFiles(CameraProtocol& protocol, IWiaDrvItem* root, LONG* deviceError,
                         PictureListing& listing);
    // One object's record as the listing read it.
    struct ListedObject {
        std::size_t index = 0;  // among its storage's objects
        std::uint32_t handle = 0;
        ObjectInfo info;
    };
    // Where a listing stands, so that a failure names the picture.
    struct ListingPlace {
        std::size_t index = 0;
        std::size_t count = 0;
        std::uint32_t handle = 0;  // 0: before the objects
    };
    // Every object's record, read while the caller holds the camera; calls
    // no service. Throws what the camera threw, objects and place telling
    // how far it came.
    static void readObjects(CameraProtocol& protocol, std::vector<ListedObject>& objects,
                            PictureListing& listing, ListingPlace& place);
    IWiaDrvItem* addObjectToTree(IWiaDrvItem* parent, WCHAR (&fullName)[ItemNames::kFullNameSize],
                                 std::uint32_t handle, const ObjectInfo& info);
    HRESULT createDrvItem(LONG flags, const WCHAR* name, const WCHAR* fullName, IWiaDrvItem** item,
                          std::uint32_t handle);

    // A picture item's properties: the kind's initial values, then what the
    // camera's record of the picture says (geometry, format, time stamp,
    // item size).
    HRESULT initPictureItem(BYTE* context, CameraProtocol& camera, PropertySet& set);
    // Image item properties: when a read asks for the thumbnail or its size,
    // fetches and decodes the thumbnail and writes the three on the item,
    // once per item and listing; the camera keeps no copy. Never fails the
    // read it is part of: a thumbnail that cannot be had is traced and left
    // empty.
    void readThumbnail(BYTE* context, ULONG count, const PROPSPEC* properties);
    // The listed picture's record and thumbnail bytes (none when its record
    // announces none or too many), read under the camera's hold.
    void fetchThumbnail(CameraProtocol& camera, std::uint32_t listedHandle, ObjectInfo& info,
                        win32::LocalBlock& data) QV_EXCLUDES(mutex_);
    // The root's camera properties asked for, written to the item.
    HRESULT readCameraProperties(BYTE* context, ULONG count, const PROPSPEC* properties);

    // What a picture is found for: exact, the very picture listed (its
    // transfer, deletion, thumbnail); describe, a picture of its identity
    // at its place, which describes it alike (its item's properties).
    enum class Purpose { exact, describe };
    // The listed picture of an item (by the handle its context carries),
    // found while the caller holds the camera: where the listing (after this
    // process's own deletions) expects it, or, when the camera's count or
    // the record there says another program changed the pictures, found
    // again by its identity (PictureListing::refind). Returns the picture's
    // handle on the camera now, info filled; throws PictureChanged
    // (camera/EntryFailure.h) when it is gone or cannot be told apart.
    std::uint32_t findListed(CameraProtocol& camera, std::uint32_t listedHandle, ObjectInfo& info,
                             Purpose purpose) QV_EXCLUDES(mutex_);
    // The camera held for the calling thread and the listed picture found
    // (findListed), for a transfer, deletion or thumbnail read that must see
    // the pictures as found until it ends.
    struct HeldPicture {
        std::unique_ptr<CameraHold> hold;
        std::uint32_t handle = 0;  // the picture's handle on the camera now
        ObjectInfo info;
    };
    HeldPicture holdListed(CameraProtocol& camera, std::uint32_t listedHandle,
                           Purpose purpose = Purpose::exact) QV_EXCLUDES(mutex_);
    // The record of the listed picture, the camera released again.
    ObjectInfo describeListed(CameraProtocol& camera, std::uint32_t listedHandle)
        QV_EXCLUDES(mutex_);
    // Runs a picture's transfer or deletion for an entry point: a camera
    // error, a picture changed since it was listed, or memory running out
    // ends it with the result an application is given (entry::failed, with
    // the device gone and a cancel told apart).
    template <class Operation>
    static HRESULT pictureEntry(const char* operationName, Operation&& operation);
    // writeItemProperties without its entry guard.
    HRESULT writeCameraProperty(BYTE* context, PROPSPEC property);

    // Notifications.
    static DWORD WINAPI runNotificatinoThread(LPVOID camera);
    void stopNotificationThread();

    // The objects in use, each kept alive by the caller for its call.
    std::shared_ptr<CameraProtocol> protocol() const;
    std::shared_ptr<PropertyBuilder> builder() const;

    ProtocolFactory factory_;
    // One tree build at a time, each from its start to the listing it
    // leaves; held across the build's camera and service calls, so taken
    // before mutex_ and by nothing else.
    qvthreads::Mutex buildMutex_ QV_ACQUIRED_BEFORE(mutex_);
    TransferGate gate_;
    // Guards the fields below that other threads' calls read; never held
    // while talking to the camera or the WIA service.
    mutable qvthreads::Mutex mutex_;
    WideString portName_ QV_GUARDED_BY(mutex_);
    std::shared_ptr<CameraProtocol> protocol_ QV_GUARDED_BY(mutex_);
    std::shared_ptr<PropertyBuilder> propertyBuilder_ QV_GUARDED_BY(mutex_);
    std::int32_t wiaInitCount_ QV_GUARDED_BY(mutex_) = 0;
    // Not owned, no reference: the device object outlives us.
    IWiaMiniDrv* miniDriver_ QV_GUARDED_BY(mutex_) = nullptr;
    BSTR rootFullItemName_ QV_GUARDED_BY(mutex_) = nullptr;
    IWiaDrvItem* rootItem_ QV_GUARDED_BY(mutex_) = nullptr;  // one reference of our own while set
    PictureListing listing_ QV_GUARDED_BY(mutex_);
    // The listed handles whose thumbnail could not be had since the listing
    // was made or its pictures were found again.
    std::set<std::uint32_t> thumbnailsFailed_ QV_GUARDED_BY(mutex_);

    // Notification state; changed only inside the front's notification lock
    // and by the destructor.
    HANDLE notifyThread_ = nullptr;
    HANDLE stopEvent_ = INVALID_HANDLE_VALUE;
    HANDLE notifyEvent_ = INVALID_HANDLE_VALUE;
    GUID pendingEvent_ = GUID_NULL;
};
