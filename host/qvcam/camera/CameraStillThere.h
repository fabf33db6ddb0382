// Whether a camera is still there after a driver call failed. A camera that
// stalls part way through a picture and then sends the rest has not gone
// away: it is asked a fresh, cheap question (its root properties), and while
// it does not answer rightly, given moments to fall quiet and asked again;
// only a camera that answers none within a bound is taken for gone.
#pragma once

#include <chrono>

#include "host/qvcam/camera/CameraConnection.h"

namespace qvcam {

// The moment before each question after the first, for what the camera was
// still sending to end.
inline constexpr std::chrono::milliseconds kQuietWait{250};
// How long after the failure the camera has to fall quiet: a question that
// fails within it (answered out of step, or refused, by a camera still busy
// with the stalled picture) is put again after another quiet wait. A camera
// that answers nothing fails its first question after the driver's own wait
// for a byte (3 s), past this bound.
inline constexpr std::chrono::seconds kQuietBound{3};

// True when the camera answers a fresh question; false when none put to it
// within kQuietBound of the call is answered. One question, at once, for a
// camera that answers (a refused delete costs no wait).
bool stillThere(CameraConnection& camera);

}  // namespace qvcam
