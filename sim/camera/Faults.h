// What the host's next exchanges meet: one-shot faults taken by the next
// command received (on any connection), and the camera that stops answering.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "sim/camera/TransferFaults.h"

namespace qvsim {

// How the next command is answered.
struct ReplyFaults {
    std::optional<std::uint8_t> refusal;  // answered with this byte alone, no reply
    bool wrongStatus = false;             // reply status bytes E0 E1, no bulk data
    bool merge = false;                   // answer and reply in one message
    int pieces = 0;                       // reply cut into this many messages
};

struct Faults {
    ReplyFaults next;
    std::optional<std::uint32_t> dropNext;     // bytes of the next bulk data before the cut
    bool silent = false;                       // reads frames, answers none
    std::optional<std::uint32_t> silentAfter;  // frames still answered before silence
    TransferFaults transfer;                   // picture bulk data

    // The next command's faults; the command after it meets none.
    ReplyFaults takeReplyFaults() { return std::exchange(next, ReplyFaults{}); }

    void setSilent(bool on) {
        silent = on;
        silentAfter.reset();
    }

    void silenceAfter(std::uint32_t frames) {
        silent = frames == 0;
        silentAfter = frames == 0 ? std::nullopt : std::optional<std::uint32_t>(frames);
    }

    // Called once per frame received: whether the camera answers it.
    bool answerFrame() {
        if (silentAfter && *silentAfter == 0) {
            silent = true;
            silentAfter.reset();
        } else if (silentAfter) {
            --*silentAfter;
        }
        return !silent;
    }
};

}  // namespace qvsim
