// Fuzzes the framed link with a camera whose every read is scripted by the
// input: the host sends commands and reads their replies, then decodes them
// as the protocol would (status record, object record, count) or reads bulk
// data of a scripted size. Each read of the transport takes one control byte:
//   0x00-0xEF  deliver up to that many input bytes (never more than asked)
//   0xF0-0xFC  deliver as many input bytes as asked
//   0xFD       deliver nothing
//   0xFE       deliver as many as asked and report one byte more (a transport
//              overstating a full read; one that overstates a short read
//              cannot be told from a good one, and none does)
//   0xFF       fail the read
// Once the input runs out every read delivers nothing.
//
// Whatever arrives, each exchange must end in success or one of the link's
// error values; after a failure the buffer is back at its working size;
// bulk data stands at the buffer's start exactly as delivered, or in the
// caller's block with the buffer left as it was (a long reply may have grown
// it), with progress reports that never go back or past 100.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/FrameLink.h"
#include "protocol/FramedCameraProtocol.h"
#include "protocol/ObjectRecord.h"
#include "protocol/ProtocolDatasets.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/StatusRecord.h"

namespace {

[[noreturn]] void fail(const char* what, unsigned long value) {
    std::fprintf(stderr, "fuzz_frame_link: %s (%lu)\n", what, value);
    std::abort();
}

// memcmp wants valid pointers even for no bytes; an empty vector has none.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::size_t remaining() const { return size_ - at_; }
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= std::uint32_t{byte()} << (8 * i);
        }
        return value;
    }
    const std::uint8_t* take(std::size_t n) {
        const std::uint8_t* at = data_ + at_;
        at_ += n;
        return at;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class ScriptedCamera : public CameraTransport {
public:
    explicit ScriptedCamera(Input& input) : input_(input) {}

    void open(const WideString&) override {}
    void close() override {}
    BOOL write(const void* bytes, DWORD count) override {
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        written.assign(b, b + count);
        ++writes;
        return TRUE;
    }
    BOOL read(void* destination, DWORD maximum, DWORD& received) override {
        received = 0;
        if (input_.empty()) {
            return TRUE;
        }
        const std::uint8_t control = input_.byte();
        if (control == 0xFF) {
            throw PTP_COMM_IO_FAILED;
        }
        if (control == 0xFD) {
            return TRUE;
        }
        std::size_t n = control < 0xF0 ? std::min<std::size_t>(control, maximum) : maximum;
        n = std::min(n, input_.remaining());
        const std::uint8_t* bytes = input_.take(n);
        std::memcpy(destination, bytes, n);
        delivered.insert(delivered.end(), bytes, bytes + n);
        received = static_cast<DWORD>(n) + (control == 0xFE && n == maximum ? 1 : 0);
        return TRUE;
    }
    BOOL waitForEvent(void*, DWORD) override { return FALSE; }
    DWORD maxPacketSize() override { return 64; }

    std::vector<std::uint8_t> written;  // the latest write
    unsigned writes = 0;
    std::vector<std::uint8_t> delivered;

private:
    Input& input_;
};

class CheckingSink : public ProgressSink {
public:
    void reportProgress(std::int32_t percent) override {
        if (percent < last || percent > 100) {
            fail("progress went back or past 100", static_cast<unsigned long>(percent));
        }
        last = percent;
    }
    std::int32_t last = 0;
};

void checkError(int error, FrameLink& link) {
    if (error != PTP_COMM_LINK_FAILURE && error != PTP_COMM_IO_FAILED &&
        error != PTP_COMM_NO_MEMORY) {
        fail("unexpected error", static_cast<unsigned long>(error));
    }
    if (link.buffer().capacity() != FrameLink::kWorkingSize) {
        fail("buffer not back at its working size", link.buffer().capacity());
    }
}

constexpr std::uint8_t kCommands[] = {
    FramedCameraProtocol::CMD_OPEN,    FramedCameraProtocol::CMD_STATUS,
    FramedCameraProtocol::CMD_COUNT,   FramedCameraProtocol::CMD_OBJECT_INFO,
    FramedCameraProtocol::CMD_DELETE,  FramedCameraProtocol::CMD_THUMBNAIL,
    FramedCameraProtocol::CMD_PICTURE,
};

// Sends one command; an oversized payload must be refused before anything
// is written.
bool sendCommand(FrameLink& link, ScriptedCamera& camera, std::uint8_t selector, Input& input) {
    PacketBuffer& buffer = link.buffer();
    buffer.setLength(3);
    const std::uint8_t command = kCommands[selector % std::size(kCommands)];
    if (selector == 0xFF) {
        const std::uint32_t payload = 128 + input.byte();
        for (std::uint32_t i = 0; i < payload; ++i) {
            buffer.put7(i);
        }
        const unsigned before = camera.writes;
        try {
            link.send(command);
        } catch (_PTPCommErrors error) {
            if (error != PTP_COMM_LINK_FAILURE || camera.writes != before) {
                fail("an oversized payload was not refused cleanly", error);
            }
            return false;
        }
        fail("an oversized payload went out", payload);
    }
    if (command != FramedCameraProtocol::CMD_OPEN && command != FramedCameraProtocol::CMD_STATUS) {
        buffer.put16(input.byte() | input.byte() << 8);
    }
    const std::uint32_t payload = buffer.length() - 3;
    link.send(command);
    const auto& frame = camera.written;
    if (frame.size() != payload + 8 || frame.front() != FrameLink::STX || frame[1] != command ||
        frame.back() != FrameLink::ETX) {
        fail("malformed frame", frame.size());
    }
    return true;
}

void bulk(FrameLink& link, ScriptedCamera& camera, Input& input) {
    std::uint32_t count = input.u32();
    // Counts that cannot fit a block stay as they are (refused without an
    // allocation); others are kept to what a fuzzer input can fill.
    if (count < 0xFFFFFFFC) {
        count %= (1u << 20) + 1;
    }
    camera.delivered.clear();
    CheckingSink sink;
    // Half the time straight into a caller's block of a scripted length.
    const bool intoBlock = (input.byte() & 1) != 0 && count < 0xFFFFFFFC;
    std::vector<std::uint8_t> block;
    std::uint32_t length = 0;
    // A long reply may have grown the buffer; a block transfer must not.
    const std::uint32_t capacityBefore = link.buffer().capacity();
    try {
        if (intoBlock) {
            length = input.u32() % (count + 1);
            block.assign(length, 0);
            link.receiveData(count, block.data(), length, &sink);
        } else {
            link.receiveData(count, &sink);
        }
    } catch (_PTPCommErrors error) {
        checkError(error, link);
        if (link.inStep()) {
            fail("a failed transfer left the link in step", static_cast<unsigned long>(error));
        }
        try {
            link.settle();  // drops what the script still delivers
        } catch (_PTPCommErrors settling) {
            checkError(settling, link);
        }
        return;
    }
    if (intoBlock) {
        if (link.buffer().capacity() != capacityBefore || camera.delivered.size() < length ||
            !sameBytes(block.data(), camera.delivered.data(), length)) {
            fail("bulk data not as delivered into the block", length);
        }
        return;
    }
    if (count > 0 && sink.last != 100) {
        fail("bulk data ended below 100 percent", static_cast<unsigned long>(sink.last));
    }
    if (camera.delivered.size() < count ||
        !sameBytes(link.buffer().data(), camera.delivered.data(), count)) {
        fail("bulk data not as delivered", count);
    }
    link.buffer().reserve(FrameLink::kWorkingSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    auto owned = std::make_unique<ScriptedCamera>(input);
    ScriptedCamera& camera = *owned;
    FrameLink link(std::move(owned));
    for (int exchange = 0; exchange < 8 && !input.empty(); ++exchange) {
        const std::uint8_t selector = input.byte();
        if (!sendCommand(link, camera, selector, input)) {
            continue;
        }
        const unsigned writesBefore = camera.writes;
        try {
            link.receive();
        } catch (_PTPCommErrors error) {
            checkError(error, link);
            continue;
        }
        if (camera.writes != writesBefore + 1 || camera.written.size() != 1 ||
            camera.written[0] != FrameLink::ACK) {
            fail("a reply was not acknowledged once", camera.writes - writesBefore);
        }
        PacketBuffer& buffer = link.buffer();
        if (buffer.length() != FrameLink::kPayloadOffset) {
            fail("cursor not at the payload", buffer.length());
        }
        switch (selector % 4) {
            case 0: {
                const StatusRecord status = StatusRecord::decode(buffer);
                if (buffer.length() != FrameLink::kPayloadOffset + StatusRecord::kSize) {
                    fail("status record length", buffer.length());
                }
                (void)status.countArgument();
                break;
            }
            case 1: {
                const ObjectRecord record = ObjectRecord::decode(buffer);
                ObjectInfo info;
                ProtocolDatasets::fillObjectInfo(info, selector, record);
                if (info.objectCompressedSize != record.pictureSize) {
                    fail("object size", info.objectCompressedSize);
                }
                break;
            }
            case 2:
                buffer.skip(32);
                (void)buffer.get32();
                break;
            default:
                bulk(link, camera, input);
                break;
        }
    }
    return 0;
}
