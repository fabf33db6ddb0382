#include "host/qvcam/camera/CameraStillThere.h"
#include "host/qvcam/commands/Commands.h"

#include <cstdio>

namespace qvcam {

bool cameraGone(CameraConnection& camera, HRESULT result) {
    if (result == WIA_ERROR_OFFLINE) {
        return true;
    }
    if (result == WIA_ERROR_ITEM_DELETED || result == S_FALSE ||
        result == static_cast<HRESULT>(0x800704C7)) {
        return false;  // the camera answered, or the run cancelled
    }
    return !stillThere(camera);
}

std::string deleteFailureText(HRESULT result) {
    if (result == WIA_ERROR_ITEM_DELETED) {
        return describeResult(result);
    }
    // The driver tells only that the camera refused: a camera that still
    // answers refused because the picture is protected.
    return "protected";
}

std::string goneLine(std::size_t handled, std::size_t count, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, " (0x%08X)", static_cast<std::uint32_t>(result));
    return "the camera went away after " + std::to_string(handled) + " of " +
           std::to_string(count) + (count == 1 ? " picture" : " pictures") +
           (result == WIA_ERROR_OFFLINE ? ": it was unplugged" : ": it stopped answering") + code;
}

}  // namespace qvcam
