// The command codes the simulated camera answers, by name: what tests count
// with CameraSimulator::commandCount and send in hand-made frames. They are
// the simulator's own (it shares no code with the driver's protocol), so a
// driver that sends another code shows up as a violation.
#pragma once

#include <cstdint>

namespace qvsim {

enum Command : std::uint8_t {
    kOpen = 0xCE,
    kStatus = 0xC1,
    kCount = 0xC6,
    kObjectInfo = 0xC5,
    kThumbnail = 0xB3,
    kPicture = 0xB4,
    kDelete = 0xB1,
};

}  // namespace qvsim
