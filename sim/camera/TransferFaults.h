// How a picture's bulk data goes wrong: a reply record that announces another
// size than the object record, bytes short of or beyond what was announced,
// a pause part way, and a camera that trickles every transfer.
#pragma once

#include <cstdint>
#include <optional>

namespace qvsim {

struct TransferFaults {
    // One-shot, taken by the next picture command.
    std::optional<std::uint32_t> announce;  // the reply record's size; that many bytes follow
    // Sent beyond (negative: short of) the announced size; bytes beyond go
    // in one message with the data and the trailing byte.
    std::int64_t extraBytes = 0;
    std::uint32_t stallAfter = 0;  // bytes before the pause
    std::uint32_t stallMs = 0;     // 0: no pause

    // Persistent: every bulk transfer at this rate, in messages of a tenth
    // of a second's bytes; 0 is off.
    std::uint32_t trickleBytesPerSecond = 0;

    // The one-shot part for the next picture; the picture after it meets none.
    TransferFaults takeNext() {
        TransferFaults next = *this;
        announce.reset();
        extraBytes = 0;
        stallAfter = 0;
        stallMs = 0;
        return next;
    }
};

}  // namespace qvsim
