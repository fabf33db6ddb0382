/*
 * Repeats a question until the camera answers or the bound has passed; the first is put before any
 * time check.
 */
#include "host/qvcam/camera/CameraStillThere.h"

#include <thread>

namespace qvcam {

bool stillThere(CameraConnection& camera) {
    const auto failed = std::chrono::steady_clock::now();
    while (!camera.answering()) {
        if (std::chrono::steady_clock::now() - failed >= kQuietBound) {
            return false;
        }
        std::this_thread::sleep_for(kQuietWait);
    }
    return true;
}

}  // namespace qvcam
