// The one way from an item to its picture on the camera: through the
// listing of the last tree build, which follows this process's deletions
// and finds the pictures again when another program changed them.
#include <vector>

#include "camera/EntryFailure.h"
#include "camera/PtpCamera.h"
#include "platform/trace/Trace.h"
#include "protocol/ObjectInfo.h"

namespace {

// Every object on the camera now, in its order, as a tree build meets them.
std::vector<PictureListing::Seen> lookAtCamera(CameraProtocol& camera) {
    std::vector<PictureListing::Seen> seen;
    std::vector<std::uint32_t> storages;
    camera.getStorageIDs(storages);
    for (const std::uint32_t storage : storages) {
        std::vector<std::uint32_t> handles;
        camera.getObjectHandles(handles, storage, 0, 0);
        for (const std::uint32_t handle : handles) {
            ObjectInfo info;
            camera.getObjectInfo(info, handle);
            seen.push_back(PictureListing::seen(handle, info));
        }
    }
    return seen;
}

}  // namespace

std::uint32_t PtpCamera::findListed(CameraProtocol& camera, std::uint32_t listedHandle,
                                    ObjectInfo& info, Purpose purpose) {
    std::optional<PictureListing::Expected> expected;
    bool listed = false;
    {
        qvthreads::MutexLock guard(mutex_);
        listed = listing_.started();
        expected = listing_.expect(listedHandle);
    }
    if (!listed) {
        // No tree was built, so no item was listed to compare with.
        camera.getObjectInfo(info, listedHandle);
        return listedHandle;
    }
    if (!expected) {
        TRACE("handle %u was deleted since it was listed", listedHandle);
        throw PictureChanged{};
    }
    // Pictures of one identity (a burst) differ only by their place among
    // their kind, which the count checks; to describe one, any picture of
    // its identity at its place will do: they describe alike.
    const std::uint32_t count =
        purpose == Purpose::exact ? camera.getNumObjects(1, 0, 0) : expected->count;
    if (count == expected->count) {
        camera.getObjectInfo(info, expected->handle);
        if (PictureListing::matches(*expected, info)) {
            return expected->handle;
        }
        TRACE("handle %u is not the picture listed", expected->handle);
    } else {
        TRACE("the camera holds %u pictures, %u were listed", count, expected->count);
    }
    // Another program deleted or took pictures: each listed one is found
    // again by its identity, under the hold the caller keeps.
    const std::vector<PictureListing::Seen> seen = lookAtCamera(camera);
    {
        qvthreads::MutexLock guard(mutex_);
        listing_.refind(seen);
        thumbnailsFailed_.clear();  // the camera changed: worth another try
        expected = listing_.expect(listedHandle);
    }
    if (!expected) {
        TRACE("the picture listed with handle %u is gone or no longer told apart", listedHandle);
        throw PictureChanged{};
    }
    TRACE("the picture listed with handle %u is now %u", listedHandle, expected->handle);
    camera.getObjectInfo(info, expected->handle);
    return expected->handle;
}

PtpCamera::HeldPicture PtpCamera::holdListed(CameraProtocol& camera, std::uint32_t listedHandle,
                                             Purpose purpose) {
    HeldPicture held;
    held.hold = camera.holdCamera();
    held.handle = findListed(camera, listedHandle, held.info, purpose);
    return held;
}

ObjectInfo PtpCamera::describeListed(CameraProtocol& camera, std::uint32_t listedHandle) {
    HeldPicture held = holdListed(camera, listedHandle, Purpose::describe);
    return std::move(held.info);
}
