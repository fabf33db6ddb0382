// Picture transfers that go wrong on purpose, and the host's Cancel: what a
// USB device keeps of an aborted transfer, or what a camera that drops it no
// longer sends.
#include <algorithm>
#include <chrono>

#include "sim/camera/SimulatorCore.h"

namespace qvsim {

namespace wire = usbscan::wire;
using namespace detail;

namespace {

constexpr std::uint8_t kPadding = 0x55;
constexpr std::uint8_t kTrailingByte = 0x00;
constexpr auto kTrickleTick = std::chrono::milliseconds(100);

}  // namespace

// With no announce and no extra bytes the caller's own buffer is shared, not copied. Otherwise a
// new one is built: 1000 bytes of data with announce 1200 and extraBytes -100 become 1100 bytes,
// the last 100 of them padding.
CameraSimulator::Impl::SharedBytes CameraSimulator::Impl::shapeBulkData(
    const SharedBytes& data, const TransferFaults& faults) {
    if (!faults.announce && faults.extraBytes == 0) {
        return data;
    }
    // Signed 64-bit arithmetic, so that falling short by more than was announced stops at zero
    // instead of wrapping to a huge size.
    const std::int64_t announced = faults.announce.value_or(data->size());
    const auto total =
        static_cast<std::size_t>(std::max<std::int64_t>(0, announced + faults.extraBytes));
    Bytes shaped(data->begin(),
                 data->begin() + static_cast<std::ptrdiff_t>(std::min(total, data->size())));
    shaped.resize(total, kPadding);
    if (faults.extraBytes > 0) {
        shaped.push_back(kTrailingByte);  // the transfer ends with it
    }
    return share(std::move(shaped));
}

// Nothing sleeps here: each message carries the earliest time it may go, and the delays add up. At
// 50000 bytes per second with stallAfter 7000 and stallMs 300, 5000 bytes go at 100 ms, 2000 at
// 200 ms and the next 5000 at 600 ms.
void CameraSimulator::Impl::queueTimedBulkData(Connection& c, const SharedBytes& data,
                                               const TransferFaults& faults) {
    const std::size_t size = data->size();
    // At least one byte, or the loop below would not advance at rates under 10.
    const std::size_t piece = faults.trickleBytesPerSecond != 0
                                  ? std::max<std::size_t>(1, faults.trickleBytesPerSecond / 10)
                                  : std::max<std::size_t>(size, 1);
    auto release = Clock::now();
    // Without a pause the data is not split at stallAfter.
    bool stalled = faults.stallMs == 0;
    std::size_t queued = 0;
    while (queued < size) {
        std::size_t length = std::min(piece, size - queued);
        if (!stalled && queued < faults.stallAfter) {
            length = std::min<std::size_t>(length, faults.stallAfter - queued);
        } else if (!stalled) {
            release += std::chrono::milliseconds(faults.stallMs);
            stalled = true;
        }
        if (faults.trickleBytesPerSecond != 0) {
            release += kTrickleTick;
        }
        queue(c, wire::MessageType::Bulk, data, queued, length).notBefore = release;
        queued += length;
    }
    // The pause point lay at or past the end of the data, so the pause falls before the trailing
    // byte.
    if (!stalled) {
        release += std::chrono::milliseconds(faults.stallMs);
    }
    OutMessage& trailing = queue(c, wire::MessageType::Bulk, share({kTrailingByte}), 0, 1);
    trailing.notBefore = release;
    trailing.endsExchange = true;
}

void CameraSimulator::Impl::honourCancel(Connection& c) {
    if (!cancelDropsData_) {
        // A USB device is not told of an aborted transfer: it keeps its
        // bytes, and they go to whoever reads next.
        if (c.id == reader_) {
            readerCancelled_ = true;
            returnToEndpoint(c, false);
            if (!endpoint_.empty()) {
                ++cancelsHonoured_;
            }
        }
        return;
    }
    c.pendingBulk = nullptr;
    // A message already sent in part has to be finished, or the host would lose its place in the
    // stream; only untouched bulk messages are dropped.
    const auto begun = [](const OutMessage& m) { return !m.bulk || m.sent != 0; };
    const std::size_t before = c.out.size();
    bool endedExchange = false;
    for (auto it = c.out.begin(); it != c.out.end();) {
        if (begun(*it)) {
            ++it;
            continue;
        }
        endedExchange = endedExchange || it->endsExchange;
        it = c.out.erase(it);
    }
    if (c.out.size() != before) {
        ++cancelsHonoured_;
        // The message that would have closed the exchange is gone, so it is closed here.
        if (endedExchange) {
            c.exchangeOpen = false;
        }
    }
}

// Switching on hands the endpoint's messages back to the live connections that own them; those
// whose owner is gone are discarded.
void CameraSimulator::Impl::setCancelDropsData(bool drops) {
    if (drops && !cancelDropsData_) {
        for (OutMessage& m : endpoint_) {
            for (auto& c : connections_) {
                if (c->id == m.owner && !c->dead) {
                    c->out.push_back(std::move(m));
                }
            }
        }
        endpoint_.clear();
    }
    cancelDropsData_ = drops;
}

}  // namespace qvsim
