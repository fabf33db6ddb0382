// Picture retrieval and deletion: a whole picture from the camera into
// memory, as the camera stores it, with progress reported to the WIA
// application; each once the picture listed is found on the camera
// (PtpCameraListed.cpp), with the camera held from there to the end.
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
        const std::uint32_t listed = getItemContext(context)->objectHandle;
        // This camera object's property reads stay away until the end: the
        // progress callback runs with the camera held.
        const TransferGate::Transfer transferring(gate_);
        // Nobody renumbers the pictures between finding it and the transfer.
        const HeldPicture picked = holdListed(*camera, listed);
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
        const std::uint32_t listed = getItemContext(context)->objectHandle;
        const HeldPicture picked = holdListed(*camera, listed);
        TRACE("Deleting object handle = %.8x", picked.handle);
        camera->deleteObject(picked.handle, 0);
        // The camera moved later pictures down; so does the listing, before
        // anyone else may look at the camera.
        qvthreads::MutexLock guard(mutex_);
        listing_.deleted(listed);
        return S_OK;
    });
}
