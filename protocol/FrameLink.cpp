#include "protocol/FrameLink.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/trace/Trace.h"
#include "protocol/Crc16.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/UsbScanTransport.h"

namespace {

constexpr std::uint32_t kHeaderSize = 3;
constexpr std::uint32_t kMaxPayload = 127;
constexpr std::uint32_t kFrameOverhead = 8;

using Clock = std::chrono::steady_clock;

// Fails a bulk transfer that moves fewer than kMinimumRate bytes per second
// over a whole window of time spent waiting for the camera; the time between
// reads (a progress sink's) is left out.
class RateFloor {
public:
    void waited(Clock::duration time) { waited_ += time; }

    void check(std::uint32_t received) {
        if (waited_ < std::chrono::milliseconds(FrameLink::kRateWindowMs)) {
            return;
        }
        const std::uint64_t wanted =
            std::uint64_t{FrameLink::kMinimumRate} * FrameLink::kRateWindowMs / 1000;
        if (received - windowBytes_ < wanted) {
            TRACE("bulk data below %u bytes/s", FrameLink::kMinimumRate);
            throw PTP_COMM_IO_FAILED;
        }
        waited_ = Clock::duration::zero();
        windowBytes_ = received;
    }

private:
    Clock::duration waited_ = Clock::duration::zero();
    std::uint32_t windowBytes_ = 0;
};

// Whether the last bytes of a stream are the probe's reply: status E0 E0,
// four CRC digits, the end marker (its first two bytes are not examined, and
// the third is its empty payload's length).
bool endsWithProbeReply(const std::uint8_t* tail, std::size_t size) {
    constexpr std::size_t kReply = 10;
    if (size < kReply) {
        return false;
    }
    const std::uint8_t* reply = tail + size - kReply;
    if (reply[3] != FrameLink::STATUS_OK || reply[4] != FrameLink::STATUS_OK ||
        reply[9] != FrameLink::ETX) {
        return false;
    }
    return std::all_of(reply + 5, reply + 9, [](std::uint8_t b) { return (b & 0x80) != 0; });
}

}  // namespace

FrameLink::FrameLink(const WideString& portName) {
    TRACE_SCOPE("FrameLink", "FrameLink");
    auto transport = std::make_unique<UsbScanTransport>();
    transport->open(portName);
    transport_ = std::move(transport);
    buffer_.reserve(kWorkingSize);
}

FrameLink::FrameLink(std::unique_ptr<CameraTransport> transport)
    : transport_(std::move(transport)) {
    TRACE_SCOPE("FrameLink", "FrameLink");
    if (transport_ == nullptr) {
        throw PTP_COMM_OPEN_FAILED;
    }
    buffer_.reserve(kWorkingSize);
}

FrameLink::~FrameLink() {
    TRACE_SCOPE("FrameLink", "~FrameLink");
    // Members are destroyed in reverse order, which would free the buffer first; the explicit
    // reset ends the transport before that.
    transport_.reset();
}

void FrameLink::send(std::uint8_t command) {
    TRACE_SCOPE("FrameLink", "send");
    const std::uint32_t length = buffer_.length();
    // A payload the length byte cannot describe, or a buffer not set up for
    // a frame, must not go out as a frame the camera would misread.
    if (length < kHeaderSize || length - kHeaderSize > kMaxPayload || length > buffer_.capacity()) {
        TRACE("cannot frame %u bytes", length);
        // Nothing has reached the camera yet, so inStep_ keeps its value.
        throw PTP_COMM_LINK_FAILURE;
    }
    // Cannot wrap, since a length below 3 was refused above. A length of 130 gives the longest
    // payload, 127; 131 is refused.
    const std::uint32_t n = length - kHeaderSize;
    std::uint8_t* frame = buffer_.data();
    frame[0] = STX;
    frame[1] = command;
    // The length is wound back to write the length byte at offset 2, then moved past the payload,
    // which stayed in place from offset 3, so that CRC and ETX follow it.
    buffer_.setLength(2);
    buffer_.put7(n);
    buffer_.setLength(kHeaderSize + n);
    // Covers command, length and payload but not STX; with no payload that is two bytes.
    buffer_.put16(Crc16::compute(buffer_.data() + 1, n + 2));
    buffer_.putBytes(&ETX, 1);
    TRACE("command 0x%02X, %u payload bytes", command, n);
    try {
        transport_->write(buffer_.data(), n + kFrameOverhead);
    } catch (...) {
        inStep_ = false;
        throw;
    }
}

void FrameLink::receive() {
    TRACE_SCOPE("FrameLink", "receive");
    try {
        readReply();
    } catch (...) {
        inStep_ = false;
        shrinkAfterFailure();
        throw;
    }
}

void FrameLink::readReply() {
    DWORD got = 0;
    transport_->read(buffer_.data(), buffer_.capacity(), got);
    if (got != 1) {
        TRACE("answer of %u bytes", static_cast<unsigned>(got));
        throw PTP_COMM_LINK_FAILURE;
    }
    const std::uint8_t answer = buffer_.data()[0];
    if ((answer & 0x7F) == REFUSAL) {
        TRACE("command refused (0x%02X)", answer);
        throw PTP_COMM_LINK_FAILURE;
    }

    std::uint32_t received = 0;
    std::uint32_t emptyReads = 0;
    buffer_.setLength(0);
    while (received == 0 || buffer_.data()[received - 1] != ETX) {
        if (received >= kMaxReplySize) {
            TRACE("reply exceeds %u bytes", kMaxReplySize);
            throw PTP_COMM_LINK_FAILURE;
        }
        if (buffer_.capacity() < received + kReplyPiece) {
            buffer_.reserve(received + received / 2 + kReplyPiece);
        }
        received += readSome(buffer_.data() + received, kReplyPiece, emptyReads);
    }
    transport_->write(&ACK, 1);

    // What lies beyond the reply reads as zero, so that a short reply cannot
    // be decoded with fields left from an earlier one.
    std::memset(buffer_.data() + received, 0, buffer_.capacity() - received);
    buffer_.setLength(0);
    buffer_.skip(2);
    buffer_.get7();
    std::uint8_t status[2];
    std::memcpy(status, buffer_.skip(2), sizeof status);
    TRACE("reply of %u bytes, status %02X %02X", received, status[0], status[1]);
    if (status[0] != STATUS_OK || status[1] != STATUS_OK) {
        throw PTP_COMM_LINK_FAILURE;
    }
}

void FrameLink::receiveData(std::uint32_t count, ProgressSink* sink) {
    TRACE_SCOPE("FrameLink", "receiveData");
    try {
        // Summed wide: a count near 4 GiB cannot wrap round to a small block.
        const std::uint64_t needed = std::uint64_t{count} + 4;
        if (needed > buffer_.capacity()) {
            if (needed > UINT32_MAX) {
                throw PTP_COMM_NO_MEMORY;
            }
            buffer_.reserve(static_cast<std::uint32_t>(needed));
        }
        readBulk(count, buffer_.data(), count, sink);
    } catch (...) {
        inStep_ = false;
        shrinkAfterFailure();
        throw;
    }
}

void FrameLink::receiveData(std::uint32_t count, void* destination, std::uint32_t length,
                            ProgressSink* sink) {
    TRACE_SCOPE("FrameLink", "receiveData");
    try {
        readBulk(count, static_cast<std::uint8_t*>(destination), std::min(length, count), sink);
    } catch (...) {
        inStep_ = false;
        shrinkAfterFailure();
        throw;
    }
}

void FrameLink::readBulk(std::uint32_t count, std::uint8_t* destination, std::uint32_t length,
                         ProgressSink* sink) {
    TRACE("%u bytes, %u kept", count, length);
    std::uint32_t received = 0;
    std::uint32_t emptyReads = 0;
    RateFloor floor;
    // What the camera still sends should the transfer stop here: the rest of
    // the data and the trailing byte.
    owed_ = std::uint64_t{count} + 1;
    while (received < count) {
        DWORD got = 0;
        const auto before = Clock::now();
        if (received < length) {
            got = readSome(destination + received, std::min(length - received, kBulkPiece),
                           emptyReads);
        } else {
            // Bytes nobody wants pass through the buffer, a piece at a time.
            const std::uint32_t piece =
                std::min({count - received, kBulkPiece, buffer_.capacity()});
            got = readSome(buffer_.data(), piece, emptyReads);
        }
        floor.waited(Clock::now() - before);
        received += got;
        owed_ = std::uint64_t{count} - received + 1;
        if (sink != nullptr) {
            // 64-bit, so that pictures above 42 MB report true percentages.
            sink->reportProgress(static_cast<std::int32_t>(std::uint64_t{received} * 100 / count));
        }
        floor.check(received);
    }
    readTrailing();
    owed_ = kUnknown;
}

void FrameLink::readTrailing() {
    // Asked for more than one byte: bulk data longer than announced shows
    // here as more than the trailing byte.
    std::uint8_t trailing[64];
    DWORD got = 0;
    transport_->read(trailing, sizeof trailing, got);
    if (got > 1) {
        TRACE("%u bytes where the trailing byte belongs", static_cast<unsigned>(got));
        owed_ = kUnknown;  // how many more, nobody said
        throw PTP_COMM_LINK_FAILURE;
    }
}

void FrameLink::settle() {
    TRACE_SCOPE("FrameLink", "settle");
    const std::uint64_t owed = std::exchange(owed_, kUnknown);
    if (owed != kUnknown ? readOutOwed(owed) : dropUntilQuiet(kSettleMs)) {
        inStep_ = true;
        return;
    }
    // The camera will not finish in time. A camera that drops an aborted
    // transfer falls quiet now; one that keeps its bytes holds them until
    // the next exchange, which reads past them first.
    transport_->cancelReads();
    dropUntilQuiet(kSettleMs);
    inStep_ = false;
}

bool FrameLink::readOutOwed(std::uint64_t owed) {
    TRACE("reading out %llu bytes", static_cast<unsigned long long>(owed));
    const auto start = Clock::now();
    const auto bound = std::chrono::milliseconds(kDrainMs);
    Clock::time_point firstByte{};
    std::uint64_t sinceFirst = 0;
    std::uint8_t scratch[kBulkPiece];
    while (owed > 0) {
        DWORD got = 0;
        transport_->readWithin(scratch,
                               static_cast<DWORD>(std::min<std::uint64_t>(owed, sizeof scratch)),
                               got, kDrainIdleMs);
        const auto now = Clock::now();
        if (got == 0) {
            TRACE("silent with %llu bytes still owed", static_cast<unsigned long long>(owed));
            return false;
        }
        owed -= std::min<std::uint64_t>(got, owed);
        if (sinceFirst == 0) {
            firstByte = now;
        }
        sinceFirst += got;
        // At the pace seen so far, the rest would not come within the bound,
        // or the camera is below the rate floor that failed its transfer.
        const std::chrono::duration<double> flowing = now - firstByte;
        const bool paced = flowing >= std::chrono::milliseconds(250);
        if (now - start >= bound ||
            (paced && (now - start + flowing * (static_cast<double>(owed) / sinceFirst) > bound ||
                       sinceFirst / flowing.count() < kMinimumRate))) {
            TRACE("%llu bytes still owed: too slow", static_cast<unsigned long long>(owed));
            return false;
        }
    }
    // Bytes beyond what was owed are dropped too.
    return dropUntilQuiet(kSettleMs);
}

bool FrameLink::dropUntilQuiet(std::uint32_t boundMs) {
    const auto start = Clock::now();
    std::uint8_t scratch[kBulkPiece];
    std::uint64_t dropped = 0;
    for (;;) {
        DWORD got = 0;
        transport_->readWithin(scratch, sizeof scratch, got, kQuietMs);
        if (got == 0) {
            TRACE("quiet after %llu bytes", static_cast<unsigned long long>(dropped));
            return true;
        }
        dropped += got;
        if (Clock::now() - start >= std::chrono::milliseconds(boundMs)) {
            TRACE("still talking after %llu bytes", static_cast<unsigned long long>(dropped));
            return false;
        }
    }
}

void FrameLink::resync() {
    TRACE_SCOPE("FrameLink", "resync");
    owed_ = kUnknown;
    buffer_.setLength(3);
    send(kProbeCommand);
    const auto start = Clock::now();
    std::uint8_t scratch[kBulkPiece];
    // The last bytes of the stream, where the probe's reply ends.
    std::uint8_t tail[16];
    std::size_t tailSize = 0;
    std::uint64_t passed = 0;
    bool replied = false;
    bool refused = false;  // the last read was a lone refusal
    for (int reads = 1;; ++reads) {
        DWORD got = 0;
        transport_->readWithin(scratch, sizeof scratch, got,
                               replied || refused ? kQuietMs : kDrainIdleMs);
        if (got == 0) {
            break;
        }
        // The common case, nothing left over: the answer alone, then the
        // reply in one read. No wait for quiet then.
        const bool plain = reads == 2 && passed == 1 && got == 10;
        refused = got == 1 && (scratch[0] & 0x7F) == REFUSAL;
        passed += got;
        const std::size_t keep = std::min<std::size_t>(got, sizeof tail);
        const std::size_t shift = std::min(tailSize, sizeof tail - keep);
        std::memmove(tail, tail + tailSize - shift, shift);
        std::memcpy(tail + shift, scratch + got - keep, keep);
        tailSize = shift + keep;
        replied = endsWithProbeReply(tail, tailSize);
        if (replied && plain) {
            break;
        }
        if (Clock::now() - start >= std::chrono::milliseconds(kDrainMs)) {
            TRACE("still sending after %llu bytes", static_cast<unsigned long long>(passed));
            throw PTP_COMM_LINK_FAILURE;
        }
    }
    if (!replied) {
        TRACE("no reply to the probe after %llu bytes", static_cast<unsigned long long>(passed));
        throw refused ? PTP_COMM_LINK_FAILURE : PTP_COMM_IO_FAILED;
    }
    try {
        transport_->write(&ACK, 1);
    } catch (...) {
        inStep_ = false;
        throw;
    }
    TRACE("in step after %llu bytes", static_cast<unsigned long long>(passed));
    inStep_ = true;
}

DWORD FrameLink::readSome(void* destination, DWORD maximum, std::uint32_t& emptyReads) {
    DWORD got = 0;
    transport_->read(destination, maximum, got);
    // A transport never delivers more than asked; should one, it is not
    // believed beyond what fits.
    got = std::min(got, maximum);
    // Any byte restarts the count, so only an unbroken run of 1000 empty reads fails.
    if (got > 0) {
        emptyReads = 0;
    } else if (++emptyReads >= kMaxEmptyReads) {
        TRACE("%u empty reads in a row", emptyReads);
        throw PTP_COMM_IO_FAILED;
    }
    return got;
}

// Runs inside catch handlers that are about to rethrow; an exception leaving here would end the
// program instead of reporting the first error.
void FrameLink::shrinkAfterFailure() noexcept {
    if (buffer_.capacity() > kWorkingSize) {
        try {
            buffer_.reserve(kWorkingSize);
        } catch (...) {
            // Keeping the larger block is harmless; the next bulk command
            // shrinks it again.
        }
    }
}
