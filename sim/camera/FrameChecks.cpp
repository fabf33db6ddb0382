// The host's side of the wire, judged: frames and ACKs taken from the bulk-out
// stream, each frame checked byte by byte, every break of the protocol counted
// and logged.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "sim/camera/Nibbles.h"
#include "sim/camera/SimCrc.h"
#include "sim/camera/SimulatorCore.h"

namespace qvsim {

namespace wire = usbscan::wire;
using detail::hex;
using detail::kAck;
using detail::kEtx;
using detail::kRefusal;
using detail::kStx;
using detail::share;

namespace {

constexpr std::size_t kMinFrame = 8;  // STX, code, length, CRC (4), ETX
// How long a dead host's connection may stay open after the next host
// wrote: the rest of its threads end and its memory goes first.
constexpr auto kHangUpGrace = std::chrono::seconds(2);

}  // namespace

std::string detail::hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

void CameraSimulator::Impl::violation(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ++violations_;
    violationLog_.emplace_back(text);
}

void CameraSimulator::Impl::suspect(int other, std::string violation) {
    suspicions_.push_back({other, std::move(violation), Clock::now() + kHangUpGrace});
}

void CameraSimulator::Impl::judgeSuspicions(int other, bool spoke) {
    std::erase_if(suspicions_, [&](Suspicion& s) {
        if (s.other != other) {
            return false;
        }
        if (spoke) {
            violation("%s", s.violation.c_str());
        }
        return true;
    });
}

void CameraSimulator::Impl::judgeExpired(Clock::time_point now) {
    std::erase_if(suspicions_, [&](Suspicion& s) {
        if (s.deadline > now) {
            return false;
        }
        violation("%s", s.violation.c_str());
        return true;
    });
}

void CameraSimulator::Impl::settleSuspicions() {
    judgeExpired(Clock::time_point::max());
}

// One bulk-out transfer's bytes: frames and ACKs as a stream. A frame ends
// at its declared length, or at the end of the transfer when that ends in
// ETX (the host writes a frame at once, so a wrong length byte still ends
// where the host meant it to).
void CameraSimulator::Impl::onHostPayload(Connection& c, const std::uint8_t* bytes,
                                          std::size_t size) {
    std::size_t i = 0;
    while (i < size && !c.dead) {
        if (!c.frame.empty()) {
            c.frame.push_back(bytes[i++]);
            if (c.frame.size() >= 3 && c.frame.size() == 3 + (c.frame[2] & 0x7Fu) + 5 &&
                !finishFrame(c)) {
                return;  // after a bad frame the rest of the transfer is dropped
            }
            continue;
        }
        const std::uint8_t byte = bytes[i++];
        if (c.awaitingAck) {
            c.awaitingAck = false;
            if (byte == kAck) {
                onAck(c);
                continue;
            }
            violation("connection %d: expected ACK 06 after the reply, got %02X", c.id, byte);
            c.pendingBulk.reset();
            c.exchangeOpen = false;
        }
        if (byte == kStx) {
            c.frame.push_back(byte);
        } else {
            violation("connection %d: byte %02X outside a frame", c.id, byte);
        }
    }
    if (!c.dead && c.frame.size() >= kMinFrame && c.frame.back() == kEtx) {
        finishFrame(c);
    }
}

std::vector<std::string> CameraSimulator::Impl::checkFrame(const Bytes& frame) const {
    std::vector<std::string> problems;
    const std::size_t payload = frame.size() - kMinFrame;
    if ((frame[2] & 0x80) == 0 || (frame[2] & 0x7Fu) != payload) {
        char text[96];
        std::snprintf(text, sizeof text, "length byte %02X for %zu payload bytes", frame[2],
                      payload);
        problems.emplace_back(text);
    }
    const std::uint8_t* crcBytes = frame.data() + 3 + payload;
    const auto sent = nibbles::get16(crcBytes);
    const std::uint16_t expected = crc16Xmodem(frame.data() + 1, payload + 2);
    if (!sent || *sent != expected) {
        char text[96];
        std::snprintf(text, sizeof text, "CRC bytes %s, expected %04X", hex(crcBytes, 4).c_str(),
                      expected);
        problems.emplace_back(text);
    }
    if (frame.back() != kEtx) {
        char text[64];
        std::snprintf(text, sizeof text, "last byte %02X, not ETX", frame.back());
        problems.emplace_back(text);
    }
    return problems;
}

bool CameraSimulator::Impl::finishFrame(Connection& c) {
    Bytes frame = std::move(c.frame);
    c.frame.clear();
    frames_.push_back(frame);

    // Interleaving: another connection's exchange still open. An ACK that
    // the other host sent before this frame may still wait in its socket;
    // take it in first.
    if (!judging_) {
        judging_ = true;
        for (auto& other : connections_) {
            if (other.get() != &c && !other->dead && other->exchangeOpen && other->awaitingAck) {
                receive(*other);
            }
        }
        judging_ = false;
        // That ACK came before this frame: the reply goes to c all the same.
        reader_ = c.id;
        readerCancelled_ = false;
    }
    for (auto& other : connections_) {
        if (other.get() != &c && !other->dead && other->exchangeOpen) {
            char text[160];
            std::snprintf(
                text, sizeof text, "connection %d: frame %s while connection %d's exchange is open",
                c.id, hex(frame.data(), std::min<std::size_t>(frame.size(), 3)).c_str(), other->id);
            suspect(other->id, text);
            break;
        }
    }
    if (c.exchangeOpen) {
        violation("connection %d: frame before its previous exchange ended", c.id);
    }

    if (frame.size() < kMinFrame) {
        violation("connection %d: frame %s too short", c.id,
                  hex(frame.data(), frame.size()).c_str());
        return false;
    }
    const bool answer = faults_.answerFrame();
    const auto problems = checkFrame(frame);
    if (!problems.empty()) {
        std::string all;
        for (const auto& p : problems) {
            all += all.empty() ? p : "; " + p;
        }
        violation("connection %d: bad frame %s: %s", c.id, hex(frame.data(), frame.size()).c_str(),
                  all.c_str());
        if (answer) {
            queue(c, wire::MessageType::Bulk, share({kRefusal}), 0, 1);
        }
        return false;
    }
    const std::uint8_t code = frame[1];
    ++commandCounts_[code];
    if (answer) {
        execute(c, code, Bytes(frame.begin() + 3, frame.end() - 5));
    }
    return true;
}

}  // namespace qvsim
