/*
 * Reads the camera's contents in one session: storages first, then the handles of each storage,
 * then one information request per handle. The step text is set before the calls it describes, so
 * when one of them throws, the caller can still ask which stage was under way.
 */
#include "host/qvcam/PictureListing.h"

#include "protocol/ObjectInfo.h"

std::vector<PictureEntry> PictureListing::run() {
    step_ = "opening the session";
    camera_.openSession();

    step_ = "reading the camera status";
    std::vector<std::uint32_t> storages;
    camera_.getStorageIDs(storages);

    std::vector<PictureEntry> pictures;
    for (const std::uint32_t storage : storages) {
        step_ = "counting the pictures";
        // Declared inside the loop so that each storage starts with an empty list.
        std::vector<std::uint32_t> handles;
        camera_.getObjectHandles(handles, storage, 0, 0);

        step_ = "reading picture information";
        for (const std::uint32_t handle : handles) {
            ObjectInfo info;
            camera_.getObjectInfo(info, handle);
            pictures.push_back(PictureEntry{handle, info.filename.narrow(),
                                            info.objectCompressedSize, info.thumbCompressedSize,
                                            info.captureDate.narrow()});
        }
    }
    camera_.closeSession();
    return pictures;
}
