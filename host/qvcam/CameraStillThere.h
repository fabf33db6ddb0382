// Whether a camera is still there after a driver call failed. A camera that
// stalls part way through a picture and then sends the rest has not gone
// away: it is given a moment to fall quiet and is then asked a fresh, cheap
// question (its root properties); only a camera that does not answer it is
// taken for gone.
#pragma once

#include <chrono>

#include "host/qvcam/CameraConnection.h"

namespace qvcam {

// The moment before each question, for what the camera was still sending
// to end.
inline constexpr std::chrono::milliseconds kQuietWait{250};
// A question that failed this quickly was answered wrongly, not left
// unanswered: the camera is still talking (the rest of a stalled picture,
// out of step with the question) and is asked again after a quiet wait. One
// left unanswered fails only once the driver has waited its 3 s for a byte.
inline constexpr std::chrono::milliseconds kAnsweredWrongly{1500};
// How long after the failure the camera may take to fall quiet.
inline constexpr std::chrono::seconds kQuietBound{5};

// True when the camera answers a fresh question once it has fallen quiet;
// false when a question goes unanswered, or the camera is still not quiet
// kQuietBound after the failure. Blocks for kQuietWait at least.
bool stillThere(CameraConnection& camera);

}  // namespace qvcam
