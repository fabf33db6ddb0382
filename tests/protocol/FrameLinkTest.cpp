// The link against the camera simulator, which checks every frame, answer
// and ACK on its side.
#include "protocol/FrameLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/trace/TraceCapture.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/UsbScanTransport.h"
#include "sim/camera/CameraSimulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the reports in order of arrival, so a test can compare the whole sequence and not just the
// last value.
class RecordingSink : public ProgressSink {
public:
    void reportProgress(std::int32_t percent) override { reports.push_back(percent); }
    std::vector<std::int32_t> reports;
};

// The i / 251 term breaks the 256-byte period of i * 7. Without it a 2048-byte piece stored one
// piece too early or late would still match. With it byte 0 is 0, while byte 2048 is 8.
qvsim::Picture pictureOf(std::size_t size, std::size_t thumbnailSize = 100) {
    qvsim::Picture picture;
    picture.jpeg.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        picture.jpeg[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    picture.thumbnail.assign(thumbnailSize, 0xAB);
    picture.date = "07/12/01 21:39 ";
    return picture;
}

class FrameLinkTest : public ::testing::Test {
protected:
    // A test may call this again to get its own pictures. The link is opened on the port name of
    // the new simulator, so the simulator has to be made first.
    void start(std::vector<qvsim::Picture> pictures) {
        qvsim::SimulatorOptions options;
        options.pictures = std::move(pictures);
        sim_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        link_ = std::make_unique<FrameLink>(WideString(sim_->portName().c_str()));
    }
    void SetUp() override { start({pictureOf(5000), pictureOf(3000, 0)}); }

    // One exchange; the payload is built by fill. 0 on success, else the
    // error value.
    int exchange(std::uint8_t command, const std::function<void(PacketBuffer&)>& fill = {}) {
        try {
            // Leaves room for the three bytes in front of the payload (start byte, command,
            // length) and drops what the last exchange left. What fill puts in then lands right
            // behind them.
            link_->buffer().setLength(3);
            if (fill) {
                fill(link_->buffer());
            }
            link_->send(command);
            link_->receive();
            return 0;
        } catch (_PTPCommErrors error) {
            return error;
        }
    }
    int withHandle(std::uint8_t command, std::uint16_t handle) {
        return exchange(command, [handle](PacketBuffer& b) { b.put16(handle); });
    }
    // Reads the raw bytes that follow a picture or thumbnail reply and leaves them in the link's
    // own buffer. Call it after withHandle() has succeeded, with the count taken from that reply.
    int bulk(std::uint32_t count, ProgressSink* sink) {
        try {
            link_->receiveData(count, sink);
            return 0;
        } catch (_PTPCommErrors error) {
            return error;
        }
    }
    // With no frame received this gives an empty vector, so a comparison fails normally where
    // back() would be undefined.
    Bytes lastFrame() const {
        const auto frames = sim_->receivedFrames();
        return frames.empty() ? Bytes{} : frames.back();
    }

    // Declared before link_, so the link is destroyed first, while the camera it talks to still
    // exists.
    std::unique_ptr<qvsim::CameraSimulator> sim_;
    std::unique_ptr<FrameLink> link_;
};

TEST_F(FrameLinkTest, RequestFramesAreExactlyAsTheCameraExpects) {
    ASSERT_EQ(exchange(qvsim::kOpen), 0);
    // Start byte, command, length 0 with the top bit set, four check digits, end byte. Each check
    // digit carries four bits under a set top bit.
    EXPECT_EQ(lastFrame(), (Bytes{0x02, 0xCE, 0x80, 0x8A, 0x84, 0x8D, 0x83, 0x03}));

    ASSERT_EQ(withHandle(qvsim::kObjectInfo, 1), 0);
    // Handle 1 travels as the four digits 0, 0, 0, 1, each with its top bit set, so the length
    // byte is 0x80 plus 4.
    EXPECT_EQ(lastFrame(),
              (Bytes{0x02, 0xC5, 0x84, 0x80, 0x80, 0x80, 0x81, 0x82, 0x8A, 0x8B, 0x84, 0x03}));

    struct Case {
        std::uint8_t command;
        std::function<void(PacketBuffer&)> fill;
        std::size_t size;
        std::uint8_t lengthByte;
    };
    const std::uint8_t constant[4] = {0x01, 0x00, 0x00, 0x00};
    // A frame is 8 bytes plus its payload. The count command carries four digits from put16 and
    // four plain bytes: 8 + 8 = 16, with length byte 0x88.
    const std::vector<Case> cases = {
        {qvsim::kStatus, {}, 8, 0x80},
        {qvsim::kObjectInfo, [](PacketBuffer& b) { b.put16(2); }, 12, 0x84},
        {qvsim::kCount,
         [&](PacketBuffer& b) {
             b.put16(0);
             b.putBytes(constant, 4);
         },
         16, 0x88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        [&] {  // a failed ASSERT ends this case only
            ASSERT_EQ(exchange(c.command, c.fill), 0);
            const Bytes frame = lastFrame();
            ASSERT_EQ(frame.size(), c.size);
            EXPECT_EQ(frame[0], 0x02);
            EXPECT_EQ(frame[1], c.command);
            EXPECT_EQ(frame[2], c.lengthByte);
            EXPECT_EQ(frame.back(), 0x03);
        }();
    }
    EXPECT_EQ(sim_->violations(), 0u) << ::testing::PrintToString(sim_->violationLog());
}

TEST_F(FrameLinkTest, ReceiveLeavesTheCursorAtTheReplyPayload) {
    ASSERT_EQ(withHandle(qvsim::kObjectInfo, 1), 0);
    // After receive() the buffer's length serves as the read position, so the first get32() takes
    // the first field of the reply without any setup by the caller.
    EXPECT_EQ(link_->buffer().length(), FrameLink::kPayloadOffset);
    EXPECT_EQ(link_->buffer().get32(), 5000u);  // the picture size, first field
}

TEST_F(FrameLinkTest, BulkDataComesIn2048BytePiecesWithProgressThenOneTrailingByte) {
    ASSERT_EQ(withHandle(qvsim::kPicture, 1), 0);
    const std::uint32_t size = link_->buffer().get32();
    ASSERT_EQ(size, 5000u);
    RecordingSink sink;
    ASSERT_EQ(bulk(size, &sink), 0);
    // Percentages are rounded down after each piece: 2048 of 5000 bytes is 40.96, 4096 is 81.92,
    // and the last 904 bytes make it 100.
    EXPECT_EQ(sink.reports, (std::vector<std::int32_t>{40, 81, 100}));
    // This overload holds the whole transfer in the link's buffer, from its first byte, so the
    // buffer must have grown to at least the count plus 4.
    EXPECT_GE(link_->buffer().capacity(), size + 4);
    EXPECT_EQ(Bytes(link_->buffer().data(), link_->buffer().data() + size),
              sim_->pictures()[0].jpeg);
    // The trailing byte was taken: the next exchange starts on a clean wire.
    ASSERT_EQ(exchange(qvsim::kStatus), 0);
    EXPECT_EQ(sim_->violations(), 0u) << ::testing::PrintToString(sim_->violationLog());
}

// Into the caller's block: the picture is held once, whatever its size; the
// link's buffer stays at its working size all along, and what the caller
// does not want passes through it a piece at a time.
TEST_F(FrameLinkTest, BulkDataGoesStraightIntoTheCallersBlock) {
    start({pictureOf(300000), pictureOf(3000, 0)});
    // Samples the buffer's capacity at each report. A buffer that grew during the transfer and
    // shrank again would not show in a check made afterwards.
    class CapacityWatch : public ProgressSink {
    public:
        explicit CapacityWatch(const FrameLink& link) : link_(link) {}
        void reportProgress(std::int32_t) override {
            largest = std::max(largest, link_.buffer().capacity());
        }
        std::uint32_t largest = 0;

    private:
        const FrameLink& link_;
    };
    const Bytes jpeg = sim_->pictures()[0].jpeg;
    // The whole picture, its start, and none of it. The camera sends all 300000 bytes each time,
    // so the link has to read the rest off the wire to stay in step.
    for (const std::uint32_t length : {300000u, 1000u, 0u}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(withHandle(qvsim::kPicture, 1), 0);
        const std::uint32_t size = link_->buffer().get32();
        ASSERT_EQ(size, 300000u);
        // The 16 extra bytes hold a marker that shows a write past the end. They also keep data()
        // pointing at real memory when length is 0.
        Bytes block(length + 16, 0xEE);
        CapacityWatch watch(*link_);
        link_->receiveData(size, block.data(), length, &watch);
        EXPECT_LE(watch.largest, FrameLink::kWorkingSize);
        EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.begin() + length, block.begin()));
        EXPECT_EQ(block[length], 0xEE) << "nothing past the length asked for";
        EXPECT_TRUE(link_->inStep());
    }
    ASSERT_EQ(exchange(qvsim::kStatus), 0);
    EXPECT_EQ(sim_->violations(), 0u) << ::testing::PrintToString(sim_->violationLog());
}

// Past 42,949,673 bytes the received count times 100 no longer fits 32 bits:
// the percentages must still rise to 100 without a drop.
TEST_F(FrameLinkTest, ProgressOfAPictureAbove42MegabytesNeverDrops) {
    // 43,000,000 * 100 is 4,300,000,000, just above the 32-bit limit of 4,294,967,295. Wrapped, it
    // would be 5,032,704, and the final percentage would come out as 0.
    constexpr std::uint32_t kSize = 43 * 1000 * 1000;
    start({pictureOf(kSize), pictureOf(3000, 0)});
    ASSERT_EQ(withHandle(qvsim::kPicture, 1), 0);
    const std::uint32_t size = link_->buffer().get32();
    ASSERT_EQ(size, kSize);
    RecordingSink sink;
    Bytes block(size);
    link_->receiveData(size, block.data(), size, &sink);
    ASSERT_FALSE(sink.reports.empty());
    std::int32_t previous = 0;
    std::size_t drops = 0;
    for (const std::int32_t percent : sink.reports) {
        drops += percent < previous || percent > 100;
        previous = percent;
    }
    EXPECT_EQ(drops, 0u) << "a percentage fell or passed 100";
    EXPECT_EQ(sink.reports.back(), 100);
    // Catches percentages that stay low and jump to 100 at the end, which the drop count lets
    // through. At one report for each 2048-byte piece there are 20,997 reports. Index 20,787 then
    // stands for 42,573,824 bytes, or 99 percent.
    EXPECT_GE(sink.reports[sink.reports.size() * 99 / 100], 98) << "late reports are near 100";
    EXPECT_TRUE(block == sim_->pictures()[0].jpeg);
}

TEST_F(FrameLinkTest, ZeroByteBulkReadsOnlyTheTrailingByte) {
    ASSERT_EQ(withHandle(qvsim::kThumbnail, 2), 0);  // the second picture has no thumbnail
    const std::uint32_t size = link_->buffer().get32();
    ASSERT_EQ(size, 0u);
    RecordingSink sink;
    // The byte that ends a bulk transfer comes even when there is no data. Left unread, it would
    // be taken for the answer to the status command below.
    ASSERT_EQ(bulk(size, &sink), 0);
    EXPECT_TRUE(sink.reports.empty());
    ASSERT_EQ(exchange(qvsim::kStatus), 0);
    EXPECT_EQ(sim_->violations(), 0u) << ::testing::PrintToString(sim_->violationLog());
}

TEST_F(FrameLinkTest, BulkWithoutSinkAndOfAThumbnail) {
    ASSERT_EQ(withHandle(qvsim::kThumbnail, 1), 0);
    const std::uint32_t size = link_->buffer().get32();
    ASSERT_EQ(bulk(size, nullptr), 0);
    EXPECT_EQ(Bytes(link_->buffer().data(), link_->buffer().data() + size),
              sim_->pictures()[0].thumbnail);
    EXPECT_EQ(sim_->violations(), 0u);
}

TEST_F(FrameLinkTest, AHugeAnnouncedCountFailsWithNoMemory) {
    ASSERT_EQ(exchange(qvsim::kStatus), 0);
    // count + 4 does not fit in 32 bits; nothing is read.
    EXPECT_EQ(bulk(0xFFFFFFFF, nullptr), PTP_COMM_NO_MEMORY);
    // The smallest count that fails: 0xFFFFFFFC + 4 is exactly 2^32 and would wrap to 0, while
    // 0xFFFFFFFF + 4 would wrap to 3.
    EXPECT_EQ(bulk(0xFFFFFFFC, nullptr), PTP_COMM_NO_MEMORY);
    EXPECT_EQ(link_->buffer().capacity(), FrameLink::kWorkingSize);
    EXPECT_EQ(exchange(qvsim::kStatus), 0);
    EXPECT_EQ(sim_->violations(), 0u);
}

TEST_F(FrameLinkTest, UnframeablePayloadsAreRefusedBeforeAnythingIsSent) {
    // 0 and 2 do not even cover the three leading bytes. 3 + 128 is one payload byte more than the
    // length byte's seven free bits can tell: 0x80 | 128 is 0x80, the same as an empty payload.
    const std::vector<std::uint32_t> lengths = {0, 2, 3 + 128, 700};
    for (const std::uint32_t length : lengths) {
        link_->buffer().setLength(length);
        try {
            link_->send(qvsim::kOpen);
            ADD_FAILURE() << length << " bytes were sent";
        } catch (_PTPCommErrors error) {
            EXPECT_EQ(error, PTP_COMM_LINK_FAILURE) << length;
        }
    }
    EXPECT_TRUE(sim_->receivedFrames().empty());
    EXPECT_EQ(exchange(qvsim::kOpen), 0);
    EXPECT_EQ(sim_->violations(), 0u);
}

// One fault for the simulator and what the exchange it hits must return: 0 for success, otherwise
// the error value, as exchange() reports it.
struct FaultCase {
    const char* name;
    std::function<void(qvsim::CameraSimulator&)> inject;
    int expected;
    // The link gave up before its ACK, as it must when the answer is not a
    // single byte: the camera sees its reply go unacknowledged.
    bool unacknowledged = false;
};

class FrameLinkFaultTest : public FrameLinkTest, public ::testing::WithParamInterface<FaultCase> {};

// Faults that leave the wire clean: the exchange ends as expected and the
// next one works.
TEST_P(FrameLinkFaultTest, FaultEndsTheExchangeAndTheNextOneWorks) {
    const FaultCase& fault = GetParam();
    fault.inject(*sim_);
    EXPECT_EQ(withHandle(qvsim::kObjectInfo, 1), fault.expected);
    // Asks for the other picture, so that the 3000 below can only come from a fresh reply and not
    // from a leftover of the first, which would say 5000.
    ASSERT_EQ(withHandle(qvsim::kObjectInfo, 2), 0);
    EXPECT_EQ(link_->buffer().get32(), 3000u);
    const auto log = sim_->violationLog();
    if (fault.unacknowledged) {
        ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
        EXPECT_NE(log[0].find("expected ACK"), std::string::npos) << log[0];
    } else {
        EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
    }
}

// Both split cases expect 0, because receive() has to join a reply that arrives in several
// transfers. The last argument names each test after its case, so the names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, FrameLinkFaultTest,
    ::testing::Values(
        FaultCase{"refusal", [](qvsim::CameraSimulator& s) { s.refuseNext(0x0F); },
                  PTP_COMM_LINK_FAILURE},
        FaultCase{"refusal_high_bit", [](qvsim::CameraSimulator& s) { s.refuseNext(0x8F); },
                  PTP_COMM_LINK_FAILURE},
        // The ACK goes out before the status is judged; a missing ACK would
        // be a violation on the camera's side.
        FaultCase{"wrong_status", [](qvsim::CameraSimulator& s) { s.wrongStatusNext(); },
                  PTP_COMM_LINK_FAILURE},
        FaultCase{"merged_answer", [](qvsim::CameraSimulator& s) { s.mergeNext(); },
                  PTP_COMM_LINK_FAILURE, true},
        FaultCase{"split_reply", [](qvsim::CameraSimulator& s) { s.splitNext(3); }, 0},
        FaultCase{"split_reply_many", [](qvsim::CameraSimulator& s) { s.splitNext(40); }, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(FrameLinkTest, ACameraGoneDuringBulkFailsThatTransferAndEveryLaterExchange) {
    // The camera still announces all 5000 bytes, so the exchange itself succeeds and only the bulk
    // read runs into the break.
    sim_->dropDuringBulkNext(3000);
    ASSERT_EQ(withHandle(qvsim::kPicture, 1), 0);
    const std::uint32_t size = link_->buffer().get32();
    RecordingSink sink;
    EXPECT_EQ(bulk(size, &sink), PTP_COMM_IO_FAILED);
    EXPECT_EQ(link_->buffer().capacity(), FrameLink::kWorkingSize);  // given back
    // Once a transfer has failed on a vanished camera, the link does not reopen the port by
    // itself. Later exchanges fail at once with the handle error.
    EXPECT_EQ(exchange(qvsim::kStatus), PTP_COMM_INVALID_HANDLE);
    EXPECT_EQ(exchange(qvsim::kOpen), PTP_COMM_INVALID_HANDLE);
}

TEST_F(FrameLinkTest, ACameraDestroyedBetweenExchangesFailsCleanly) {
    ASSERT_EQ(exchange(qvsim::kOpen), 0);
    sim_.reset();
    const int first = exchange(qvsim::kStatus);
    // The loss may first show as a failed transfer or as a handle already known to be dead. From
    // the second exchange on, only the handle error is right.
    EXPECT_TRUE(first == PTP_COMM_IO_FAILED || first == PTP_COMM_INVALID_HANDLE) << first;
    EXPECT_EQ(exchange(qvsim::kStatus), PTP_COMM_INVALID_HANDLE);
}

// Bounded by the stand-in's 3 s transfer limit, twice.
TEST_F(FrameLinkTest, ASilentCameraFailsEachExchangeAfterTheTransferTimeout) {
    sim_->goSilent();
    // A timeout, unlike a vanished camera, leaves the handle valid, so the second attempt gives
    // the same I/O error and not the handle error.
    EXPECT_EQ(exchange(qvsim::kStatus), PTP_COMM_IO_FAILED);
    EXPECT_EQ(exchange(qvsim::kStatus), PTP_COMM_IO_FAILED);
}

TEST_F(FrameLinkTest, ALinkCanTakeOverAnOpenTransport) {
    auto transport = std::make_unique<UsbScanTransport>();
    transport->open(WideString(sim_->portName().c_str()));
    // The link becomes the owner of the transport, which must already be open. The fixture's own
    // link sends nothing here, so the single open command counted below is this link's.
    FrameLink link(std::move(transport));
    EXPECT_EQ(link.buffer().capacity(), FrameLink::kWorkingSize);
    link.buffer().setLength(3);
    link.send(qvsim::kOpen);
    link.receive();
    EXPECT_EQ(sim_->commandCount(qvsim::kOpen), 1u);
    EXPECT_EQ(sim_->violations(), 0u);

    try {
        FrameLink none(std::unique_ptr<CameraTransport>{});
        ADD_FAILURE() << "a link without a transport was made";
    } catch (_PTPCommErrors error) {
        EXPECT_EQ(error, PTP_COMM_OPEN_FAILED);
    }
}

TEST_F(FrameLinkTest, OpeningAPortWithoutACameraFailsWithOpenFailed) {
    // A well-formed name nobody serves, an empty name, one without the device prefix and one with
    // a slash in it must all end in the same error.
    const std::vector<std::string> names = {"\\\\.\\qvnobody-1", "", "x", "\\\\.\\bad/name"};
    for (const auto& name : names) {
        try {
            FrameLink link{WideString(name.c_str())};
            ADD_FAILURE() << name << " opened";
        } catch (_PTPCommErrors error) {
            EXPECT_EQ(error, PTP_COMM_OPEN_FAILED) << name;
        }
    }
}

TEST_F(FrameLinkTest, TracesEachPublicMethod) {
#if !defined(QV_TRACING)
    GTEST_SKIP() << "tracing is compiled away";
#endif
    // Has to exist before the exchange, since it is asked afterwards for the calls made meanwhile.
    // The transport's write shows up too because send() goes through it.
    qvtrace::Capture capture;
    ASSERT_EQ(exchange(qvsim::kOpen), 0);
    EXPECT_TRUE(capture.contains("FrameLink::send"));
    EXPECT_TRUE(capture.contains("FrameLink::receive"));
    EXPECT_TRUE(capture.contains("UsbScanTransport::write"));
}

}  // namespace
