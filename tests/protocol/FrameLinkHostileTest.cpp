// The link against cameras that misbehave in ways the simulator does not
// play: endless replies, empty transfers, short and garbled frames. Whatever
// arrives, the link must end in one of its error values, within its buffer,
// without hanging.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RawDevice.h"
#include "protocol/FrameLink.h"
#include "protocol/PtpCommErrors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Five bytes that the link accepts as the start of a good reply; the payload begins right after
// them, and a closing 0x03 is still needed.
const Bytes kOkReplyHead = {0x00, 0x00, 0x80, 0xE0, 0xE0};

// Sends the open command and waits for the exchange's outcome: 0 when it
// succeeded, else the error value.
int exchange(FrameLink& link) {
    try {
        // Leaves the first three bytes free for the start byte, the command and the length byte
        // that send() fills in; the payload is empty.
        link.buffer().setLength(3);
        link.send(0xCE);
        link.receive();
        return 0;
    } catch (_PTPCommErrors error) {
        return error;
    }
}

// Answers each command with the byte 0x06, then sends what reply() returns,
// message by message; the host's ACK is then read.
// Records each command frame in frames, if given (read it after stop()).
RawDevice::Script answering(std::function<std::vector<Bytes>(int)> reply,
                            std::vector<Bytes>* frames = nullptr) {
    // Both are captured by value because the script outlives this call. frames is a plain pointer,
    // so its vector must be declared before the device and so outlive it. Each round handles one
    // command, numbered from 0, and a failed transfer ends the script.
    return [reply, frames](RawDevice::Connection& c) {
        for (int n = 0; !c.stopping(); ++n) {
            auto frame = c.receiveBulk();
            if (!frame) {
                return;
            }
            if (frames != nullptr) {
                frames->push_back(*frame);
            }
            if (!c.sendBulk({0x06})) {
                return;
            }
            for (const Bytes& message : reply(n)) {
                if (!c.sendBulk(message)) {
                    return;
                }
            }
            if (!c.receiveBulk()) {  // the ACK
                return;
            }
        }
    };
}

TEST(FrameLinkHostileTest, EndlessReplyWithoutEndMarkerFailsWithinTheBound) {
    RawDevice device([](RawDevice::Connection& c) {
        if (!c.receiveBulk() || !c.sendBulk({0x06})) {
            return;
        }
        // 0x55 is not the end marker, so no read can finish the reply; the device sends until a
        // transfer fails, and the link itself has to give up.
        const Bytes chunk(400, 0x55);
        while (c.sendBulk(chunk)) {
        }
    });
    FrameLink link{WideString(device.portName().c_str())};
    EXPECT_EQ(exchange(link), PTP_COMM_LINK_FAILURE);
    // The grown buffer was given back.
    EXPECT_EQ(link.buffer().capacity(), FrameLink::kWorkingSize);
}

TEST(FrameLinkHostileTest, EmptyTransfersWithoutEndFailAsReadFailure) {
    RawDevice device([](RawDevice::Connection& c) {
        if (!c.receiveBulk() || !c.sendBulk({0x06})) {
            return;
        }
        // Empty transfers add no bytes, so a limit on the reply's size would never be reached; the
        // link has to stop on another ground, and reports a failed read instead of a broken reply.
        while (c.sendBulk({})) {
        }
    });
    FrameLink link{WideString(device.portName().c_str())};
    EXPECT_EQ(exchange(link), PTP_COMM_IO_FAILED);
}

TEST(FrameLinkHostileTest, MalformedAnswersAndRepliesFailAsLinkFailure) {
    struct Case {
        const char* what;
        std::vector<Bytes> messages;  // after the command, in place of answer + reply
    };
    // The first two cases break the one-byte answer. The next three replies end after one, two and
    // five bytes, short of the six that five head bytes and the marker take. The last has its six
    // bytes and fails on their content alone.
    const std::vector<Case> cases = {
        {"empty answer", {{}}},
        {"answer of two bytes", {{0x06, 0x02}}},
        {"reply of the end marker alone", {{0x06}, {0x03}}},
        {"reply shorter than its status", {{0x06}, {0x02, 0x03}}},
        {"status cut by the end marker", {{0x06}, {0x00, 0x00, 0x80, 0xE0, 0x03}}},
        {"garbled status", {{0x06}, {0xFF, 0xFF, 0xFF, 0xE0, 0x60, 0x03}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto messages = c.messages;
        RawDevice device([messages](RawDevice::Connection& connection) {
            if (!connection.receiveBulk()) {
                return;
            }
            for (const Bytes& m : messages) {
                connection.sendBulk(m);
            }
            connection.receiveBulk();
        });
        FrameLink link{WideString(device.portName().c_str())};
        EXPECT_EQ(exchange(link), PTP_COMM_LINK_FAILURE);
    }
}

TEST(FrameLinkHostileTest, FieldsPastAShortReplyReadAsZeroNotAsTheLastReply) {
    RawDevice device(answering([](int n) {
        Bytes reply = kOkReplyHead;
        // First a long reply full of 0x8F digits, then one that ends at once.
        if (n == 0) {
            // 100 bytes of 0x8F are more than the later reads cover, so bytes left from this reply
            // would turn up as non-zero digits after the second one.
            reply.insert(reply.end(), 100, 0x8F);
        }
        reply.push_back(0x03);
        return std::vector<Bytes>{reply};
    }));
    FrameLink link{WideString(device.portName().c_str())};
    ASSERT_EQ(exchange(link), 0);
    EXPECT_EQ(link.buffer().get32(), 0xFFFFFFFFu);
    ASSERT_EQ(exchange(link), 0);
    EXPECT_EQ(link.buffer().get7(), 0x03);  // the end marker itself
    EXPECT_EQ(link.buffer().get32(), 0u);
    EXPECT_EQ(link.buffer().get32(), 0u);
}

TEST(FrameLinkHostileTest, ReplyAcrossManyReadsGrowsTheBufferByHalfPlus400) {
    // 3000 bytes in 400-byte transfers: whenever less than 400 bytes are
    // left, the buffer grows to received * 1.5 + 400: 600 -> 1000 -> 1600 ->
    // 2800 -> 4600.
    RawDevice device(answering([](int) {
        // The 0x80 filler keeps the seven full transfers from ending in 0x03, so only the eighth,
        // of 200 bytes, ends the reply.
        Bytes reply = kOkReplyHead;
        reply.resize(2999, 0x80);
        reply.push_back(0x03);
        std::vector<Bytes> messages;
        for (std::size_t at = 0; at < reply.size(); at += 400) {
            messages.emplace_back(
                reply.begin() + static_cast<long>(at),
                reply.begin() + static_cast<long>(std::min(at + 400, reply.size())));
        }
        return messages;
    }));
    FrameLink link{WideString(device.portName().c_str())};
    ASSERT_EQ(exchange(link), 0);
    // The buffer grows after 400, 800, 1600 and 2800 bytes. After 1200 and 2400 exactly 400 are
    // left, which is enough for one more transfer.
    EXPECT_EQ(link.buffer().capacity(), 4600u);
    EXPECT_EQ(link.buffer().length(), FrameLink::kPayloadOffset);
}

TEST(FrameLinkHostileTest, OnlyAnAnswerWithLowBits0x0FIsARefusal) {
    // 0x8F is refused like 0x0F, so bit 0x80 does not count; 0x1F passes, so bit 0x10 does. An
    // accepted answer need not be 0x06 either.
    const std::vector<std::pair<std::uint8_t, int>> cases = {{0x06, 0},
                                                             {0x00, 0},
                                                             {0x15, 0},
                                                             {0x86, 0},
                                                             {0x0E, 0},
                                                             {0x1F, 0},
                                                             {0x0F, PTP_COMM_LINK_FAILURE},
                                                             {0x8F, PTP_COMM_LINK_FAILURE}};
    for (const auto& [answer, expected] : cases) {
        const std::uint8_t byte = answer;
        const bool refused = expected != 0;
        RawDevice device([byte, refused](RawDevice::Connection& c) {
            // The byte goes out first, then a refusing device stops without a reply: the link must
            // fail on the answer alone.
            if (!c.receiveBulk() || !c.sendBulk({byte}) || refused) {
                return;
            }
            Bytes reply = kOkReplyHead;
            reply.push_back(0x03);
            c.sendBulk(reply);
            c.receiveBulk();
        });
        FrameLink link{WideString(device.portName().c_str())};
        EXPECT_EQ(exchange(link), expected) << std::hex << int(answer);
    }
}

TEST(FrameLinkHostileTest, OnlyAReadEndingInTheEndMarkerEndsAReply) {
    struct Case {
        const char* what;
        std::vector<Bytes> reads;  // the reply as the device sends it, read by read
        std::size_t replyReads;    // how many of them the link takes as the reply
    };
    auto head = [](Bytes tail) {
        Bytes bytes = kOkReplyHead;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    // The marker counts only as the last byte of a read. In the third case the first read ends in
    // 0x03 by chance, so the reply is complete after seven bytes and {0x82, 0x03} is no part of
    // it.
    const std::vector<Case> cases = {
        {"an end marker inside a read", {head({0x83, 0x03, 0x81}), {0x82, 0x03}}, 2},
        {"an end marker opening a read", {head({0x81}), {0x03, 0x82}, {0x83, 0x03}}, 3},
        {"a read that happens to end in the marker", {head({0x81, 0x03}), {0x82, 0x03}}, 1},
        {"empty reads between the pieces", {head({}), {}, {}, {0x81, 0x03}}, 4},
        {"one byte per read", {{0x00}, {0x00}, {0x80}, {0xE0}, {0xE0}, {0x03}}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            const auto reads = c.reads;
            RawDevice device(answering([reads](int) { return reads; }));
            FrameLink link{WideString(device.portName().c_str())};
            ASSERT_EQ(exchange(link), 0);
            Bytes reply;
            for (std::size_t i = 0; i < c.replyReads; ++i) {
                reply.insert(reply.end(), c.reads[i].begin(), c.reads[i].end());
            }
            const std::uint8_t* got = link.buffer().data();
            EXPECT_EQ(Bytes(got, got + reply.size()), reply);
            // Relies on a new link whose buffer is still zero past the reply; in the third case a
            // further read would put 0x82 here.
            EXPECT_EQ(got[reply.size()], 0) << "nothing after the reply was taken";
            EXPECT_EQ(link.buffer().length(), FrameLink::kPayloadOffset);
        }();
    }
}

TEST(FrameLinkHostileTest, TheLargestPayloadGoesOutWhole) {
    std::vector<Bytes> frames;
    RawDevice device(answering(
        [](int) {
            Bytes reply = kOkReplyHead;
            reply.push_back(0x03);
            return std::vector<Bytes>{reply};
        },
        &frames));
    FrameLink link{WideString(device.portName().c_str())};
    link.buffer().setLength(3);
    // 127 is the most the length byte can state, as it holds 0x80 plus the count. put7 adds one
    // byte, 0x80 | i, so the last payload byte is 0x80 | 126 at offset 129.
    for (int i = 0; i < 127; ++i) {
        link.buffer().put7(i);
    }
    link.send(0x42);
    link.receive();
    link.buffer().setLength(3);
    // A short frame after the long one shows that its size comes from its own payload: 3 bytes in
    // front, 4 of CRC and the end marker make 8.
    link.send(0x43);
    link.receive();
    device.stop();
    ASSERT_EQ(frames.size(), 2u);
    const Bytes& frame = frames[0];
    ASSERT_EQ(frame.size(), 127u + 8);
    EXPECT_EQ(frame[1], 0x42);
    EXPECT_EQ(frame[2], 0xFF);  // 0x80 | 127
    EXPECT_EQ(frame[3 + 126], 0x80 | 126);
    EXPECT_EQ(frame.back(), 0x03);
    EXPECT_EQ(frames[1].size(), 8u);
}

}  // namespace
