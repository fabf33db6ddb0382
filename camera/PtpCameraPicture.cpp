// Picture retrieval and deletion: a whole picture from the camera into
// memory, as the camera stores it, with progress reported to the WIA
// application; each only once the camera shows the picture that was listed,
// with the camera held from that check to the end.
#include <new>

#include "camera/EntryFailure.h"
#include "camera/PtpCamera.h"
#include "camera/TransferProgressSink.h"
#include "platform/trace/Trace.h"
#include "platform/win32/LocalBlock.h"
#include "protocol/ObjectInfo.h"
#include "protocol/PtpCommErrors.h"

namespace {

// The picture size is handed out as a LONG.
constexpr std::uint32_t kLargestPicture = 0x7FFFFFFF;
constexpr DWORD kErrorCancelled = 1223;  // ERROR_CANCELLED

// What an application is told of a camera error.
HRESULT resultOf(_PTPCommErrors error) {
    switch (error) {
        case PTP_COMM_INVALID_HANDLE:
            return WIA_ERROR_OFFLINE;  // the device went away
        case PTP_COMM_TRANSACTION_CANCELLED:
            return HRESULT_FROM_WIN32(kErrorCancelled);
        default:
            return E_FAIL;
    }
}

}  // namespace

void PtpCamera::beginListing(std::size_t count, bool first) {
    qvthreads::MutexLock guard(mutex_);
    if (first) {
        listing_.start(0);
    }
    listing_.addCount(static_cast<std::uint32_t>(count));
}

void PtpCamera::rememberListed(std::uint32_t handle, const ObjectInfo& info) {
    qvthreads::MutexLock guard(mutex_);
    listing_.add(handle, info);
}

std::uint32_t PtpCamera::checkListed(CameraProtocol& camera, std::uint32_t handle,
                                     ObjectInfo& info) {
    std::optional<PictureListing::Expected> expected;
    bool listed = false;
    {
        qvthreads::MutexLock guard(mutex_);
        listed = listing_.started();
        expected = listing_.expect(handle);
    }
    if (!listed) {
        // No tree was built, so no item was listed to compare with.
        camera.getObjectInfo(info, handle);
        return handle;
    }
    if (!expected) {
        TRACE("handle %u was deleted since it was listed", handle);
        throw PictureChanged{};
    }
    const std::uint32_t count = camera.getNumObjects(1, 0, 0);
    if (count != expected->count) {
        TRACE("the camera holds %u pictures, %u were listed", count, expected->count);
        throw PictureChanged{};
    }
    camera.getObjectInfo(info, expected->handle);
    if (!PictureListing::matches(*expected, info)) {
        TRACE("handle %u is not the picture listed", expected->handle);
        throw PictureChanged{};
    }
    return expected->handle;
}

template <class Operation>
HRESULT PtpCamera::pictureEntry(const char* operationName, Operation&& operation) {
    try {
        return operation();
    } catch (...) {
        return entry::failed(operationName, [operationName](_PTPCommErrors error) {
            TRACE("%s threw error = %.4x", operationName, static_cast<unsigned>(error));
            return resultOf(error);
        });
    }
}

PtpCamera::HeldPicture PtpCamera::holdListed(CameraProtocol& camera, BYTE* context) {
    const ItemContext* itemContext = getItemContext(context);
    HeldPicture held;
    held.hold = camera.holdCamera();
    held.handle = checkListed(camera, itemContext->objectHandle, held.info);
    return held;
}

HRESULT PtpCamera::getImage(BYTE* context, BYTE** data, LONG* size,
                            MINIDRV_TRANSFER_CONTEXT* transfer) {
    TRACE_SCOPE("PtpCamera", "getImage");
    if (data == nullptr || size == nullptr) {
        return E_POINTER;
    }
    return pictureEntry("getImage", [&]() -> HRESULT {
        const std::shared_ptr<CameraProtocol> camera = protocol();
        if (camera == nullptr) {
            return E_FAIL;
        }
        // Nobody renumbers the pictures between the check and the transfer.
        const HeldPicture picked = holdListed(*camera, context);
        const ObjectInfo& info = picked.info;
        const std::uint32_t handle = picked.handle;
        if (info.objectCompressedSize > kLargestPicture) {
            TRACE("picture of %u bytes is too large", info.objectCompressedSize);
            return E_FAIL;
        }
        *size = static_cast<LONG>(info.objectCompressedSize);
        win32::LocalBlock picture(info.objectCompressedSize);
        if (picture.get() == nullptr) {
            TRACE("no memory for a picture of %u bytes", info.objectCompressedSize);
            return E_FAIL;
        }
        TransferProgressSink progress(transfer);
        camera->getObject(handle, picture.get(), info.objectCompressedSize, &progress);
        *data = picture.release();
        return S_OK;
    });
}

HRESULT PtpCamera::deleteItem(BYTE* context) {
    TRACE_SCOPE("PtpCamera", "deleteItem");
    return pictureEntry("deleteObject", [&]() -> HRESULT {
        const std::shared_ptr<CameraProtocol> camera = protocol();
        if (camera == nullptr) {
            return E_FAIL;
        }
        const HeldPicture picked = holdListed(*camera, context);
        TRACE("Deleting object handle = %.8x", picked.handle);
        camera->deleteObject(picked.handle, 0);
        // The camera moved later pictures down; so does the listing.
        qvthreads::MutexLock guard(mutex_);
        listing_.deleted(getItemContext(context)->objectHandle);
        return S_OK;
    });
}
