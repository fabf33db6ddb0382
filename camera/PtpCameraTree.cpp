// The item tree: a root item for the camera and one item per picture under
// it, each tied to its camera object by its ItemContext.
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "camera/EntryFailure.h"
#include "camera/ItemNames.h"
#include "camera/ListingFailure.h"
#include "camera/PtpCamera.h"
#include "front/WiaServiceBinding.h"
#include "platform/trace/Trace.h"
#include "protocol/ObjectInfo.h"
#include "protocol/PtpCommErrors.h"

namespace {

// The root is folder, device and root at once, while kPictureFlags makes each picture a plain
// image file without children.
constexpr LONG kRootFlags = WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot;
constexpr LONG kPictureFlags = WiaItemTypeImage | WiaItemTypeFile;
constexpr std::uint16_t kFolderFormat = 0x3001;
// Pictures lie strictly between these two format codes.
constexpr std::uint16_t kPictureFormatsAbove = 0x3800;
constexpr std::uint16_t kPictureFormatsBelow = 0x3810;

// Both bounds are excluded: 0x3801 and 0x380F are pictures, 0x3800 and 0x3810 are not.
bool isPicture(std::uint16_t format) {
    return format > kPictureFormatsAbove && format < kPictureFormatsBelow;
}

void traceObjectInfo(const ObjectInfo& info) {
    TRACE("  objectInfo.format(0x%x)", info.format);
    TRACE("  objectInfo.objectCompressedSize(%d)", static_cast<int>(info.objectCompressedSize));
    TRACE("  objectInfo.imageBitDepth(%d)", static_cast<int>(info.imageBitDepth));
    TRACE("  objectInfo.imagePixHeight(%d)", static_cast<int>(info.imagePixHeight));
    TRACE("  objectInfo.imagePixWidth(%d)", static_cast<int>(info.imagePixWidth));
    TRACE("  objectInfo.thumbFormat(0x%x)", info.thumbFormat);
    TRACE("  objectInfo.thumbCompressedSize(%d)", static_cast<int>(info.thumbCompressedSize));
    TRACE("  objectInfo.thumbPixHeight(%d)", static_cast<int>(info.thumbPixHeight));
    TRACE("  objectInfo.thumbPixWidth(%d)", static_cast<int>(info.thumbPixWidth));
    TRACE("  objectInfo.parentObject(0x%x)", info.parentObject);
    TRACE("  objectInfo.storageID(0x%x)", info.storageID);
}

// A listing ended by a camera error: traced, and told to the application
// through the device error value (which picture, and why).
HRESULT listingFailed(_PTPCommErrors error, std::size_t index, std::size_t count,
                      std::uint32_t handle, LONG* deviceError) {
    TRACE("thrown error = %.4x", static_cast<unsigned>(error));
    // enumCamFiles keeps handle at 0 until it has an object in hand, so 0 here means that the
    // storages or a handle list could not be read, and index says nothing.
    if (handle != 0) {
        TRACE("listing failed at object %u of %u (handle 0x%.8x): camera error 0x%.4x",
              static_cast<unsigned>(index + 1), static_cast<unsigned>(count), handle,
              static_cast<unsigned>(error));
    } else {
        TRACE("listing failed before the objects: camera error 0x%.4x",
              static_cast<unsigned>(error));
    }
    if (deviceError != nullptr) {
        // The place counts from 1 because 0 is kept for a failure before the objects: a failure at
        // index 2 is reported as place 3.
        const auto place = static_cast<std::uint32_t>(handle != 0 ? index + 1 : 0);
        *deviceError = ListingFailure{place, static_cast<std::uint32_t>(error)}.deviceError();
    }
    return E_FAIL;
}

}  // namespace

IWiaDrvItem* PtpCamera::buildImageTree(BYTE* /*context*/, LONG* deviceError) {
    TRACE_SCOPE("PtpCamera", "buildImageTree");
    // A second build waits: its unlinking and its listing would fall in the
    // middle of this one's.
    qvthreads::MutexLock building(buildMutex_);
    IWiaDrvItem* previous = nullptr;
    IWiaMiniDrv* miniDriver = nullptr;
    BSTR rootName = nullptr;
    {
        qvthreads::MutexLock guard(mutex_);
        previous = rootItem_;
        rootItem_ = nullptr;
        miniDriver = miniDriver_;
        rootName = SysAllocString(rootFullItemName_);  // a copy: a later call may not free ours
    }
    if (previous != nullptr) {
        previous->UnlinkItemTree(0);
        previous->Release();
    }
    const std::shared_ptr<CameraProtocol> camera = protocol();
    BSTR name = SysAllocString(QV_WIDE("Root"));
    if (name == nullptr || camera == nullptr) {
        SysFreeString(name);
        SysFreeString(rootName);
        return nullptr;
    }
    IWiaDrvItem* root = nullptr;
    const HRESULT created = WiaServiceBinding::wiasCreateDrvItem(kRootFlags, name, rootName,
                                                                 miniDriver, 8, nullptr, &root);
    SysFreeString(name);
    SysFreeString(rootName);
    if (FAILED(created) || root == nullptr) {
        return nullptr;
    }
    {
        // The tree keeps the reference the service handed out; it stays ours
        // until the next build or our end, also when filling it fails.
        qvthreads::MutexLock guard(mutex_);
        if (rootItem_ != nullptr) {
            rootItem_->Release();  // another thread's build, replaced
        }
        rootItem_ = root;
    }
    PictureListing listing;
    listing.start();
    const HRESULT filled = enumCamFiles(*camera, root, deviceError, listing);
    {
        // The items made so far are the ones the listing describes.
        qvthreads::MutexLock guard(mutex_);
        listing_ = std::move(listing);
        thumbnailsFailed_.clear();
    }
    if (filled != S_OK) {
        return nullptr;
    }
    root->AddRef();  // the caller's reference
    return root;
}

HRESULT PtpCamera::enumCamFiles(CameraProtocol& camera, IWiaDrvItem* root, LONG* deviceError,
                                PictureListing& listing) {
    TRACE_SCOPE("PtpCamera", "enumCamFiles");
    // Every record is read under one hold of the camera, so that a listing
    // waits for another program's exchange once, not once per picture; the
    // items go to the service only once the camera is free again.
    std::vector<ListedObject> objects;
    ListingPlace place;
    std::exception_ptr readFailure;
    try {
        const std::unique_ptr<CameraHold> hold = camera.holdCamera();
        readObjects(camera, objects, listing, place);
    } catch (...) {
        readFailure = std::current_exception();
    }
    const auto failed = [&] {
        return entry::failed("enumCamFiles", [&](_PTPCommErrors error) {
            return listingFailed(error, place.index, place.count, place.handle, deviceError);
        });
    };
    try {
        WCHAR fullName[ItemNames::kFullNameSize];
        for (const ListedObject& object : objects) {
            TRACE("Adding Object %d to Tree", static_cast<int>(object.index));
            IWiaDrvItem* item = addObjectToTree(root, fullName, object.handle, object.info);
            if (item != nullptr && item != root) {
                item->Release();  // the folder holds it now
            }
        }
        // The objects read before a failure have their items: the failure
        // tells the rest.
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
    } catch (...) {
        return failed();
    }
    return S_OK;
}

void PtpCamera::readObjects(CameraProtocol& camera, std::vector<ListedObject>& objects,
                            PictureListing& listing, ListingPlace& place) {
    std::vector<std::uint32_t> storages;
    camera.getStorageIDs(storages);
    TRACE("storageID.size() = %d", static_cast<int>(storages.size()));
    for (const std::uint32_t storage : storages) {
        std::vector<std::uint32_t> handles;
        place.handle = 0;
        camera.getObjectHandles(handles, storage, 0, 0);
        listing.addCount(static_cast<std::uint32_t>(handles.size()));
        TRACE("handles.size() = %d", static_cast<int>(handles.size()));
        place.count = handles.size();
        for (place.index = 0; place.index < handles.size(); ++place.index) {
            place.handle = handles[place.index];
            TRACE("Calling getObjectInfo");
            ListedObject object{place.index, place.handle, {}};
            camera.getObjectInfo(object.info, place.handle);
            listing.add(place.handle, object.info);
            objects.push_back(std::move(object));
        }
    }
}

IWiaDrvItem* PtpCamera::addObjectToTree(IWiaDrvItem* parent,
                                        WCHAR (&fullName)[ItemNames::kFullNameSize],
                                        std::uint32_t handle, const ObjectInfo& info) {
    TRACE_SCOPE("PtpCamera", "addObjectToTree");
    traceObjectInfo(info);
    if (info.parentObject == 0) {
        TRACE("This is the Root Item");
    }
    const WideText name = ItemNames::itemName(info.filename);
    TRACE("objectInfo.filename %s", info.filename.narrow());
    TRACE("filename %s", WideString(name.c_str()).narrow());
    bool fits = false;
    {
        qvthreads::MutexLock guard(mutex_);
        fits = ItemNames::fullName(rootFullItemName_, name, fullName);
    }

    if (info.format == kFolderFormat) {
        TRACE("This item is a Folder");
        return nullptr;
    }
    if (!isPicture(info.format)) {
        TRACE("This item is a File");
        return nullptr;
    }
    TRACE("This item is an Image File");
    if (!fits) {
        TRACE("full item name longer than %d characters: no item",
              static_cast<int>(ItemNames::kFullNameSize - 1));
        return nullptr;
    }
    IWiaDrvItem* item = nullptr;
    if (FAILED(createDrvItem(kPictureFlags, name.c_str(), fullName, &item, handle)) ||
        item == nullptr) {
        return nullptr;
    }
    TRACE("Adding Item to Folder");
    item->AddItemToFolder(parent);
    return item;
}

// Creates one item through the service and ties it to handle. On the early failures *item is null,
// and otherwise it is whatever the service returned, so a caller checks both the result and the
// pointer.
HRESULT PtpCamera::createDrvItem(LONG flags, const WCHAR* name, const WCHAR* fullName,
                                 IWiaDrvItem** item, std::uint32_t handle) {
    TRACE_SCOPE("PtpCamera", "createDrvItem");
    *item = nullptr;
    if (name == nullptr || fullName == nullptr) {
        return E_FAIL;
    }
    BSTR itemName = SysAllocString(name);
    BSTR itemFullName = SysAllocString(fullName);
    if (itemName == nullptr || itemFullName == nullptr) {
        SysFreeString(itemName);
        SysFreeString(itemFullName);
        return E_OUTOFMEMORY;
    }
    IWiaMiniDrv* miniDriver = nullptr;
    {
        qvthreads::MutexLock guard(mutex_);
        miniDriver = miniDriver_;
    }
    BYTE* context = nullptr;
    IWiaDrvItem* created = nullptr;
    const HRESULT hr = WiaServiceBinding::wiasCreateDrvItem(
        flags, itemName, itemFullName, miniDriver, sizeof(ItemContext), &context, &created);
    // The service allocates the context along with the item. Storing the handle here is what lets
    // getItemContext lead back to the camera object later.
    if (hr == S_OK && context != nullptr) {
        auto* itemContext = reinterpret_cast<ItemContext*>(context);
        itemContext->objectHandle = handle;
        itemContext->objectSize = 0;
    }
    SysFreeString(itemName);
    SysFreeString(itemFullName);
    *item = created;
    return hr;
}

// Goes from the service's item context to the driver item, and from there to the ItemContext that
// createDrvItem filled. The result is the item's own context and not a copy, so it must not be
// used after the item is gone. Failures are thrown as camera error codes, which callers have to
// catch.
ItemContext* PtpCamera::getItemContext(BYTE* context) {
    TRACE_SCOPE("PtpCamera", "getItemContext");
    IWiaDrvItem* item = nullptr;
    if (FAILED(WiaServiceBinding::wiasGetDrvItem(context, &item)) || item == nullptr) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    BYTE* specific = nullptr;
    if (FAILED(item->GetDeviceSpecContext(&specific)) || specific == nullptr) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    auto* itemContext = reinterpret_cast<ItemContext*>(specific);
    // Handle 0 stands for no camera object; buildImageTree, unlike createDrvItem, stores no handle
    // for the root.
    if (itemContext->objectHandle == 0) {
        throw PTP_COMM_INVALID_OBJECT_HANDLE;
    }
    return itemContext;
}

HRESULT PtpCamera::freeDrvItemContext(BYTE* /*specContext*/) {
    TRACE_SCOPE("PtpCamera", "freeDrvItemContext");
    return S_OK;  // a context owns nothing
}
