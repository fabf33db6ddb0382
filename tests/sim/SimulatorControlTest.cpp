// What a test can set on a running simulator (silence after some exchanges,
// picture dates and protection) and the command counts it reads back.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/camera/CameraSimulator.h"
#include "tests/sim/RawHost.h"
#include "tests/sim/SimulatorFixture.h"
#include "tests/sim/TestSupport.h"

namespace qvsim::test {
namespace {

// These offsets count from the start of what payloadOf() returns, so in the whole reply frame each
// lies five bytes further on. The object record opens with eight size digits, which puts the 15
// date bytes at 8 to 22.
constexpr std::size_t kDateOffset = 8;             // object record field 2
constexpr std::size_t kThumbnailSizeOffset = 25;   // object record field 5
constexpr std::size_t kProtectionOffset = 34;      // object record field 7
constexpr std::size_t kProtectedCountOffset = 56;  // status record field 13

// Each round starts a new simulator, spends the allowed exchanges, then checks that silence
// outlasts the session and that goSilent(false) ends it. With 0 the simulator is silent before a
// host has sent anything.
TEST_F(SimulatorTest, StopsAnsweringAfterTheNthExchangeUntilToldToAnswerAgain) {
    const auto pictures = threePictures();
    for (const std::uint32_t answered : {0u, 1u, 3u}) {
        SCOPED_TRACE(answered);
        auto sim = start(pictures);
        sim->goSilentAfter(answered);
        EXPECT_EQ(sim->isSilent(), answered == 0);
        {
            RawHost host(sim->portName());
            // Every second exchange carries bulk data: it still comes whole.
            for (std::uint32_t k = 0; k < answered; ++k) {
                // For a limit of 3 the exchanges are status, thumbnail, status. Handles count from
                // 1 and the vector from 0, so handle 3 is pictures[2].
                if (k % 2 == 0) {
                    request(host, requestFrame(0xC1));
                    host.sendBulk({kAck});
                } else {
                    request(host, requestFrame(qvsim::kThumbnail, handlePayload(3)));
                    host.sendBulk({kAck});
                    EXPECT_EQ(host.nextBulk(), pictures[2].thumbnail);
                    EXPECT_TRUE(host.nextBulk().has_value());  // trailing byte
                }
            }
            // Sent directly, because request() expects the 06 answer and would report the silence
            // as a failure.
            host.sendBulk(requestFrame(0xC5, handlePayload(1)));
            EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);
            EXPECT_FALSE(host.closed());
            EXPECT_TRUE(sim->isSilent());
        }
        RawHost second(sim->portName());  // a new session meets the same silence
        second.sendBulk(requestFrame(0xCE));
        EXPECT_EQ(second.nextBulk(kQuiet), std::nullopt);

        sim->goSilent(false);
        EXPECT_FALSE(sim->isSilent());
        RawHost third(sim->portName());
        const Bytes info = payloadOf(request(third, requestFrame(0xC5, handlePayload(1))));
        third.sendBulk({kAck});
        // The first eight digits are the JPEG size in hexadecimal, one nibble a byte: 1000 is
        // 0x3E8, so the low nibbles read 0 0 0 0 0 3 E 8.
        EXPECT_EQ(digits(info.data(), 8), pictures[0].jpeg.size());
        EXPECT_EQ(sim->commandCount(qvsim::kObjectInfo), 2u);  // the unanswered frame counts too
        EXPECT_EQ(sim->commandCount(qvsim::kOpen), 1u);
        EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
    }
}

TEST_F(SimulatorTest, DateTextsTravelAsGivenCutOrPaddedToFifteenBytes) {
    struct Case {
        const char* what;
        std::string date;
        Bytes field;
    };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // The explicit lengths keep NULs that a plain literal would end at. The camera form is 14
    // characters and a NUL; the 20 characters of the long case are cut after the fifteenth,
    // leaving no NUL at the end.
    const Case cases[] = {
        {"camera form", std::string("07/12/01 21:39\0", 15),
         text(std::string("07/12/01 21:39\0", 15))},
        {"empty", "", Bytes(15, 0)},
        {"date only", "07/12/01", hexBytes("30 37 2F 31 32 2F 30 31 00 00 00 00 00 00 00")},
        {"too long", "07/12/01 21:39:59 PM", text("07/12/01 21:39:")},
        {"control bytes", std::string("\x02\x03\x06\x0F\x80\xFF\0x", 8),
         hexBytes("02 03 06 0F 80 FF 00 78 00 00 00 00 00 00 00")},
        {"all 0xFF", std::string(15, '\xFF'), Bytes(15, 0xFF)},
        {"nonsense digits", "99/99/-1 2x:6 ", text(std::string("99/99/-1 2x:6 \0", 15))},
    };
    const Picture picture = fakePicture(130000, 4);
    auto sim = start({picture});
    RawHost host(sim->portName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            ASSERT_TRUE(sim->setDate(0, c.date));
            // The simulator keeps the text as given; the cut or padding appears only in the record
            // it sends.
            EXPECT_EQ(sim->pictures()[0].date, c.date);
            for (const std::uint8_t code : {qvsim::kObjectInfo, qvsim::kPicture}) {
                const Bytes record = payloadOf(request(host, requestFrame(code, handlePayload(1))));
                host.sendBulk({kAck});
                // A picture request goes on after the acknowledgement with the JPEG and one more
                // message. Both must be read here, or the next request() would take them for its
                // 06 answer.
                if (code == qvsim::kPicture) {
                    EXPECT_EQ(host.nextBulk(), picture.jpeg);
                    EXPECT_TRUE(host.nextBulk().has_value());
                }
                // Must hold before the fixed offsets below are used on the record.
                ASSERT_EQ(record.size(), 52u);
                EXPECT_EQ(Bytes(record.begin() + kDateOffset, record.begin() + kDateOffset + 15),
                          c.field);
                EXPECT_EQ(digits(record.data(), 8), picture.jpeg.size());
                // The thumbnail size stands behind the date, so a date of the wrong length would
                // shift it.
                EXPECT_EQ(digits(record.data() + kThumbnailSizeOffset, 8),
                          picture.thumbnail.size());
            }
        }();
    }
    EXPECT_FALSE(sim->setDate(1, "07/12/01 21:39"));
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
}

TEST_F(SimulatorTest, ProtectionSwitchedAtRunTimeGuardsThePictureAndShowsInBothRecords) {
    const auto pictures = threePictures();  // the second is protected from the start
    auto sim = start(pictures);
    RawHost host(sim->portName());
    // The count is one digit byte, 0x80 plus the number, so 0x81 is one protected picture.
    const auto protectedCount = [&] {
        const Bytes status = payloadOf(request(host, requestFrame(0xC1)));
        host.sendBulk({kAck});
        return status.at(kProtectedCountOffset);
    };
    const auto protectionFlag = [&](unsigned handle) {
        const Bytes info = payloadOf(request(host, requestFrame(0xC5, handlePayload(handle))));
        host.sendBulk({kAck});
        return info.at(kProtectionOffset);
    };
    EXPECT_EQ(protectedCount(), 0x81);

    // setWriteProtected() takes the index from 0, the frames the handle from 1: index 0 is handle
    // 1.
    ASSERT_TRUE(sim->setWriteProtected(0));
    EXPECT_EQ(protectionFlag(1), 0x81);
    EXPECT_EQ(protectedCount(), 0x82);
    // Deleting a protected picture gets the single byte 0F and no reply frame, so request() does
    // not fit here.
    host.sendBulk(requestFrame(0xB1, handlePayload(1)));
    EXPECT_EQ(host.nextBulk(), Bytes{0x0F});
    EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);
    ASSERT_EQ(sim->pictureCount(), 3u);
    EXPECT_TRUE(sim->pictures()[0].writeProtected);
    EXPECT_EQ(sim->pictures()[0].jpeg, pictures[0].jpeg);

    ASSERT_TRUE(sim->setWriteProtected(0, false));
    ASSERT_TRUE(sim->setWriteProtected(1, false));
    EXPECT_EQ(protectionFlag(1), 0x80);
    EXPECT_EQ(protectionFlag(2), 0x80);
    EXPECT_EQ(protectedCount(), 0x80);
    request(host, requestFrame(0xB1, handlePayload(2)));
    host.sendBulk({kAck});
    EXPECT_EQ(protectedCount(), 0x80);
    ASSERT_EQ(sim->pictureCount(), 2u);
    // The deletion closes the gap: the former third picture is now index 1, and index 2 no longer
    // exists.
    EXPECT_EQ(sim->pictures()[1].jpeg, pictures[2].jpeg);
    EXPECT_FALSE(sim->setWriteProtected(2));
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
}

TEST_F(SimulatorTest, CommandCountsCoverEveryWellFormedFrame) {
    auto sim = start();
    RawHost host(sim->portName());
    request(host, requestFrame(0xC1));
    host.sendBulk({kAck});
    request(host, requestFrame(0xC5, handlePayload(1)));
    host.sendBulk({kAck});
    request(host, requestFrame(0xB1, handlePayload(1)));
    host.sendBulk({kAck});
    // Refused but well formed: counted.
    for (const Bytes& frame : {requestFrame(0xB1, handlePayload(9)), requestFrame(0xA0)}) {
        host.sendBulk(frame);
        EXPECT_EQ(host.nextBulk(), Bytes{0x0F});
    }
    host.sendBulk(hexBytes("02 CE 80 8A 84 8D 84 03"));  // wrong CRC: not a command
    EXPECT_EQ(host.nextBulk(), Bytes{0x0F});

    const std::map<std::uint8_t, std::uint32_t> expected{
        {0xA0, 1}, {0xB1, 2}, {0xC1, 1}, {0xC5, 1}};
    // Comparing the whole map also shows that no other code has an entry. Handle 9 does not exist,
    // yet its B1 counts, giving two.
    EXPECT_EQ(sim->commandCounts(), expected);
    for (const auto& [code, count] : expected) {
        EXPECT_EQ(sim->commandCount(code), count) << int(code);
    }
    EXPECT_EQ(sim->commandCount(qvsim::kOpen), 0u);
    // Five counted commands and the frame with the wrong CRC, which is received but not counted.
    EXPECT_EQ(sim->receivedFrames().size(), 6u);
}

}  // namespace
}  // namespace qvsim::test
