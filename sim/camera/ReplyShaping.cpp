// How replies and bulk data go out: a reply merged with its answer or cut in
// pieces, bulk data paced at full speed or cut off by a dropped connection.
#include <algorithm>
#include <utility>

#include "sim/camera/SimulatorCore.h"

namespace qvsim {

namespace wire = usbscan::wire;
using namespace detail;

namespace {

constexpr std::uint8_t kTrailingByte = 0x00;
// With pacing on, a message of this size is held back about 54 ms: 65536 / 1216000 s.
constexpr std::size_t kPacedMessage = 64 * 1024;
constexpr double kFullSpeedBytesPerSecond = 1216000.0;

}  // namespace

// The ACK goes first, then the reply, as one message or several. A merge wins over pieces: when
// both are set, the reply goes out whole, behind its ACK in the same message.
void CameraSimulator::Impl::queueReply(Connection& c, const SharedBytes& frame,
                                       const ReplyFaults& faults) {
    if (faults.merge) {
        Bytes both{kAck};
        both.insert(both.end(), frame->begin(), frame->end());
        const SharedBytes body = share(std::move(both));
        queue(c, wire::MessageType::Bulk, body, 0, body->size());
        return;
    }
    queue(c, wire::MessageType::Bulk, share({kAck}), 0, 1);
    if (faults.pieces <= 1) {
        queue(c, wire::MessageType::Bulk, frame, 0, frame->size());
        return;
    }
    // Cut into pieces; no piece but the last may end in ETX.
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(faults.pieces), frame->size());
    // A 10-byte frame in 3 pieces is cut at 3, 6 and 10. If its third byte is 03, the first cut
    // moves on to 4. A cut moved past the next planned one makes that piece start later and take
    // at least one byte, so fewer pieces than asked may go out.
    std::size_t start = 0;
    for (std::size_t k = 1; k <= count && start < frame->size(); ++k) {
        std::size_t end = k == count ? frame->size() : frame->size() * k / count;
        while (end < frame->size() && (end <= start || (*frame)[end - 1] == kEtx)) {
            ++end;
        }
        queue(c, wire::MessageType::Bulk, frame, start, end - start);
        start = end;
    }
}

void CameraSimulator::Impl::queueBulkData(Connection& c, const SharedBytes& data,
                                          const TransferFaults& faults) {
    // Taking the value clears it, so the cut hits this bulk data alone.
    const auto drop = std::exchange(c.dropAfter, std::nullopt);
    const std::size_t size = data->size();
    if (drop) {
        // The header announces everything; the connection ends part way.
        OutMessage message;
        wire::encodeHeader({wire::MessageType::Bulk, static_cast<std::uint32_t>(size)},
                           message.header);
        message.body = data;
        // With 1000 bytes of data and a drop at 300, the header says 1000 but 300 body bytes
        // follow. A drop beyond the data sends all of it and still closes.
        message.length = std::min<std::size_t>(*drop, size);
        message.bulk = true;
        message.closeAfter = true;
        push(c, std::move(message));
        return;
    }
    // A trickle or stall takes over the whole transfer; the full-speed pacing and trailing byte
    // below are not reached.
    if (faults.trickleBytesPerSecond != 0 || faults.stallMs != 0) {
        queueTimedBulkData(c, data, faults);
        return;
    }
    const std::size_t piece = pace_ ? kPacedMessage : std::max<std::size_t>(size, 1);
    const auto start = Clock::now();
    std::size_t queued = 0;
    // Due times count from the common start, not from the message before, so a late message does
    // not delay the later ones. The zero time means no wait.
    auto releaseTime = [&](std::size_t through) {
        if (!pace_) {
            return Clock::time_point{};
        }
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(through / kFullSpeedBytesPerSecond));
    };
    OutMessage* last = nullptr;
    while (queued < size) {
        const std::size_t length = std::min(piece, size - queued);
        last = &queue(c, wire::MessageType::Bulk, data, queued, length);
        last->notBefore = releaseTime(queued + length);
        queued += length;
    }
    // Empty data queues nothing in the loop, so it always gets the trailing byte here, which also
    // keeps last non-null below.
    if (faults.extraBytes <= 0 || last == nullptr) {  // else the data ends with the trailing byte
        last = &queue(c, wire::MessageType::Bulk, share({kTrailingByte}), 0, 1);
        last->notBefore = releaseTime(size + 1);
    }
    // Only the final message carries this mark. Until the exchange ends, finishFrame counts a new
    // frame as a break of the protocol.
    last->endsExchange = true;
}

}  // namespace qvsim
