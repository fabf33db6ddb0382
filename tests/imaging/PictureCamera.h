// A camera double that serves real pictures: a root with one picture item per
// scripted picture, item properties as the camera model gives them (format,
// preferred format, geometry, item size for the chosen format), and getImage
// handing out the picture's bytes with progress messages in 2048-byte
// pieces. Shared by the driver module's imaging test build and the tests, so
// that both see one script.
#pragma once

#include <mutex>
#include <vector>

#include "front/AbstractCamera.h"

#define QV_PICTURECAMERA_API __attribute__((visibility("default")))

namespace picturecamera {

struct Picture {
    std::vector<BYTE> bytes;
    GUID format = WiaImgFmt_JPEG;  // the format the camera holds it in
    LONG width = 0;                // the item's geometry, which may be an
    LONG height = 0;               // estimate that differs from the picture's
};

struct Script {
    std::vector<Picture> pictures;
    HRESULT imageResult = S_OK;  // a failure getImage returns instead
    int imageCalls = 0;
};

QV_PICTURECAMERA_API std::mutex& lock();
QV_PICTURECAMERA_API Script& script();
QV_PICTURECAMERA_API void reset();
QV_PICTURECAMERA_API AbstractCamera* make();

}  // namespace picturecamera
