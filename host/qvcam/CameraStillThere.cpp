/*
 * Polls the camera after a failure, sleeping before each question; time is checked only after a
 * failed one, so one is guaranteed.
 */
#include "host/qvcam/CameraStillThere.h"

#include <thread>

namespace qvcam {

bool stillThere(CameraConnection& camera) {
    const auto failed = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(kQuietWait);
        if (camera.answering()) {
            return true;
        }
        if (std::chrono::steady_clock::now() - failed >= kQuietBound) {
            return false;
        }
    }
}

}  // namespace qvcam
