#include "host/qvcam/CameraStillThere.h"

#include <thread>

namespace qvcam {

bool stillThere(CameraConnection& camera) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point failed = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(kQuietWait);
        const Clock::time_point asked = Clock::now();
        if (camera.answering()) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now - asked >= kAnsweredWrongly || now - failed >= kQuietBound) {
            return false;
        }
    }
}

}  // namespace qvcam
