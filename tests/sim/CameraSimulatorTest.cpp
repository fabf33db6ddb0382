/*
 * Plays the host by hand against a running camera simulator and checks both the bytes that come
 * back and what the simulator recorded. A test starts a simulator, connects one or more RawHosts
 * to its port name, and sends frames; the simulator answers a good frame with an ACK and a reply,
 * and the host then owes an ACK of its own. Commands with bulk data send it after that ACK,
 * followed by one more byte. Breaches of this order add to the violation count and log, which run
 * on for the simulator's lifetime. Checks of those counts often follow a quiet wait, so that the
 * last bytes sent have been taken in.
 */
#include "sim/camera/CameraSimulator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <memory>

#include "tests/sim/RawHost.h"
#include "tests/sim/SimulatorFixture.h"
#include "tests/sim/TestSupport.h"

namespace qvsim::test {
namespace {

TEST_F(SimulatorTest, DescribesItsEndpointsThenAnswersTheOpenFrame) {
    auto sim = start();
    RawHost host(sim->portName());
    // The descriptors arrive unasked as the first message of a connection, before the host has
    // sent anything.
    const auto first = host.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->type, usbscan::wire::MessageType::Descriptors);
    EXPECT_EQ(first->payload,
              hexBytes("07 05 01 02 40 00 00  07 05 82 02 40 00 00  07 05 83 03 08 00 10"));

    const Bytes reply = request(host, hexBytes("02 CE 80 8A 84 8D 83 03"));
    // A reply without payload is ten bytes: five of head, four CRC digits and the closing 03. The
    // CRC is worked out again here from the reply's own head instead of being compared with fixed
    // bytes.
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), hexBytes("02 CE 80 E0 E0"));
    EXPECT_EQ(digits(reply.data() + 5, 4), bitwiseCrc(Bytes(reply.begin(), reply.begin() + 5), 1));
    EXPECT_EQ(reply.back(), 0x03);
    host.sendBulk({kAck});

    // Object information for handle 1, as a driver sends it.
    request(host, hexBytes("02 C5 84 80 80 80 81 82 8A 8B 84 03"));
    host.sendBulk({kAck});

    EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);  // lets the ACK be taken in
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
    EXPECT_EQ(sim->commandCount(qvsim::kOpen), 1u);
    EXPECT_EQ(sim->commandCount(qvsim::kObjectInfo), 1u);
    EXPECT_EQ(sim->receivedFrames().front(), hexBytes("02 CE 80 8A 84 8D 83 03"));
}

// One simulator serves all the cases, so its violation count must rise by exactly one per broken
// frame, and the good frame after each must leave it alone.
TEST_F(SimulatorTest, RefusesAndCountsEveryBrokenFrame) {
    struct Case {
        const char* what;
        const char* frame;
    };
    // Each frame is the good open frame 02 CE 80 8A 84 8D 83 03 with a single byte changed, so a
    // refusal can be put down to that byte.
    const Case cases[] = {
        {"wrong CRC", "02 CE 80 8A 84 8D 84 03"},
        {"CRC digit without its top bit", "02 CE 80 0A 84 8D 83 03"},
        {"length byte claims a payload", "02 CE 81 8A 84 8D 83 03"},
        {"length byte without its top bit", "02 CE 00 8A 84 8D 83 03"},
        {"no ETX at the end", "02 CE 80 8A 84 8D 83 04"},
    };
    auto sim = start();
    std::uint32_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawHost host(sim->portName());
        host.sendBulk(hexBytes(c.frame));
        EXPECT_EQ(host.nextBulk(), Bytes{0x0F});
        EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);  // no reply follows a refusal
        EXPECT_EQ(sim->violations(), ++expected);
        // The connection goes on with the next good frame.
        request(host, requestFrame(0xCE));
        host.sendBulk({kAck});
    }
    // Refused frames do not count as commands: ten CE frames were sent, a broken and a good one
    // per case, and five opens are counted.
    EXPECT_EQ(sim->commandCount(qvsim::kOpen), std::size(cases));
}

TEST_F(SimulatorTest, CountsAMissingAckAndStrayBytes) {
    auto sim = start();
    RawHost host(sim->portName());
    request(host, requestFrame(0xC1));
    host.sendBulk(requestFrame(0xCE));  // instead of the ACK
    // The early frame is logged as a violation but still served, so its ACK and reply have to be
    // read before the host can go on.
    EXPECT_EQ(host.nextBulk(), Bytes{kAck});
    host.nextBulk();
    host.sendBulk({kAck, 0x55});  // ACK, then a byte outside any frame
    // Gives the simulator time to meet the stray byte before the log is read, and shows that such
    // a byte gets no answer.
    EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);
    const auto log = sim->violationLog();
    ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
    EXPECT_NE(log[0].find("expected ACK"), std::string::npos);
    EXPECT_NE(log[1].find("55 outside a frame"), std::string::npos);
}

TEST_F(SimulatorTest, AnswersStatusCountAndObjectInformation) {
    const auto pictures = threePictures();
    auto sim = start(pictures);
    RawHost host(sim->portName());

    const Bytes status = request(host, requestFrame(0xC1));
    host.sendBulk({kAck});
    // Five bytes of head, 97 of payload, then four CRC digits and the end byte. The length byte
    // carries 97 in its low seven bits with the top bit set, which makes 0xE1.
    ASSERT_EQ(status.size(), 5u + 97 + 5);
    EXPECT_EQ(status[2], 0x80 | (97 & 0x7F));
    EXPECT_EQ(digits(payloadOf(status).data() + 40, 8), 3u);  // field 11: pictures

    // A count request has four plain bytes after the ones handlePayload makes; the end of this
    // test changes the first of them to 02 and is refused.
    Bytes countRequest = handlePayload(3);
    countRequest.insert(countRequest.end(), {0x01, 0x00, 0x00, 0x00});
    const Bytes count = payloadOf(request(host, requestFrame(0xC6, countRequest)));
    host.sendBulk({kAck});
    ASSERT_EQ(count.size(), 40u);
    EXPECT_EQ(digits(count.data() + 32, 8), 3u);

    const Bytes info = payloadOf(request(host, requestFrame(0xC5, handlePayload(2))));
    host.sendBulk({kAck});
    ASSERT_EQ(info.size(), 52u);
    // Fields are found by fixed offsets: eight digits of picture size at 0, fifteen characters of
    // date at 8, eight digits of thumbnail size at 25 and the protection byte at 34. A change to
    // the layout has to be followed in these numbers.
    EXPECT_EQ(digits(info.data(), 8), pictures[1].jpeg.size());
    EXPECT_EQ(std::string(info.begin() + 8, info.begin() + 23), pictures[1].date);
    EXPECT_EQ(digits(info.data() + 25, 8), pictures[1].thumbnail.size());
    EXPECT_EQ(info[34], 0x81);  // field 7: protected
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());

    // Refused without a violation: a valid frame the camera cannot serve.
    for (const Bytes& frame : {requestFrame(0xC5, handlePayload(0)),
                               requestFrame(0xC5, handlePayload(4)), requestFrame(0xA0)}) {
        // Handles run from 1 to 3 here, so 0 and 4 are the values just outside the range. A
        // refusal is the single byte 0F with no reply after it, so the host sends no ACK.
        host.sendBulk(frame);
        EXPECT_EQ(host.nextBulk(), Bytes{0x0F});
    }
    EXPECT_EQ(sim->violations(), 0u);

    // A count request with another constant breaks the protocol.
    Bytes wrongConstant = handlePayload(3);
    wrongConstant.insert(wrongConstant.end(), {0x02, 0x00, 0x00, 0x00});
    // The same 0F comes back as for the frames above, but this time it is also counted: the
    // difference shows in violations() and not on the wire.
    host.sendBulk(requestFrame(0xC6, wrongConstant));
    EXPECT_EQ(host.nextBulk(), Bytes{0x0F});
    EXPECT_EQ(sim->violations(), 1u);
}

TEST_F(SimulatorTest, SendsBulkDataOnlyAfterTheAck) {
    const auto pictures = threePictures();
    struct Case {
        std::uint8_t code;
        Bytes data;
    };
    const Case cases[] = {{qvsim::kThumbnail, pictures[2].thumbnail},
                          {qvsim::kPicture, pictures[2].jpeg}};
    auto sim = start(pictures);
    RawHost host(sim->portName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        [&] {  // a failed ASSERT ends this case only
            const Bytes reply = payloadOf(request(host, requestFrame(c.code, handlePayload(3))));
            EXPECT_EQ(digits(reply.data(), 8), c.data.size());  // both start with the size
            // The reply already tells the size, yet the data must wait: anything arriving during
            // this quiet spell would have been sent before the host's ACK.
            EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);
            host.sendBulk({kAck});
            EXPECT_EQ(host.nextBulk(), c.data);  // one message
            // The data carries no frame of its own; a separate one-byte message follows it and has
            // to be read, or the next case would take it for the start of its answer.
            const auto trailing = host.nextBulk();
            ASSERT_TRUE(trailing.has_value());
            EXPECT_EQ(trailing->size(), 1u);
        }();
    }
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
}

// A handle is a picture's place in the list counted from 1, so it does not stay with the picture.
// After handle 1 is deleted, the former handle 2 answers to 1 and handle 3 is gone.
TEST_F(SimulatorTest, DeleteMovesLaterPicturesDownOneHandle) {
    const auto pictures = threePictures();
    auto sim = start(pictures);
    RawHost host(sim->portName());

    request(host, requestFrame(0xB1, handlePayload(1)));
    host.sendBulk({kAck});
    // Nothing is waited for after the ACK, so the picture must already be gone when the reply has
    // been read.
    ASSERT_EQ(sim->pictureCount(), 2u);
    EXPECT_EQ(sim->pictures()[0].jpeg, pictures[1].jpeg);
    EXPECT_EQ(sim->pictures()[1].jpeg, pictures[2].jpeg);

    const Bytes info = payloadOf(request(host, requestFrame(0xC5, handlePayload(1))));
    host.sendBulk({kAck});
    EXPECT_EQ(digits(info.data(), 8), pictures[1].jpeg.size());

    // Now at handle 1, the protected picture stays.
    host.sendBulk(requestFrame(0xB1, handlePayload(1)));
    EXPECT_EQ(host.nextBulk(), Bytes{0x0F});
    host.sendBulk(requestFrame(0xB1, handlePayload(3)));  // no longer exists
    EXPECT_EQ(host.nextBulk(), Bytes{0x0F});
    EXPECT_EQ(sim->pictureCount(), 2u);

    const Bytes status = payloadOf(request(host, requestFrame(0xC1)));
    host.sendBulk({kAck});
    EXPECT_EQ(digits(status.data() + 40, 8), 2u);
}

TEST_F(SimulatorTest, OneShotFaultsShowOnTheWire) {
    auto sim = start();
    RawHost host(sim->portName());
    // An undisturbed status reply, kept as the measure for the merged, split and final replies
    // below.
    const Bytes normal = request(host, requestFrame(0xC1));
    host.sendBulk({kAck});

    sim->refuseNext(0x8F);
    host.sendBulk(requestFrame(0xC1));
    // The byte given to refuseNext comes in place of the ACK, and the reply is left out
    // altogether.
    EXPECT_EQ(host.nextBulk(), Bytes{0x8F});
    EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);

    sim->wrongStatusNext();
    Bytes reply = request(host, requestFrame(0xC1));
    host.sendBulk({kAck});
    ASSERT_GE(reply.size(), 5u);
    // The frame is otherwise complete and gets its ACK as usual; the second of these two bytes is
    // E1, where a good open reply has E0 E0.
    EXPECT_EQ(reply[3], 0xE0);
    EXPECT_EQ(reply[4], 0xE1);

    sim->mergeNext();
    host.sendBulk(requestFrame(0xC1));
    // ACK and reply come as one message here, so a host cannot count on the ACK arriving alone.
    Bytes merged{kAck};
    merged.insert(merged.end(), normal.begin(), normal.end());
    EXPECT_EQ(host.nextBulk(), merged);
    host.sendBulk({kAck});

    sim->splitNext(3);
    host.sendBulk(requestFrame(0xC1));
    EXPECT_EQ(host.nextBulk(), Bytes{kAck});
    Bytes joined;
    for (int piece = 0; piece < 3; ++piece) {
        const auto part = host.nextBulk();
        ASSERT_TRUE(part.has_value());
        ASSERT_FALSE(part->empty());
        // Holds in both directions: the last piece must end in 03 and the earlier ones must not,
        // so an end byte at the end of a piece marks the end of the whole reply.
        EXPECT_EQ(part->back() == 0x03, piece == 2) << "piece " << piece;
        joined.insert(joined.end(), part->begin(), part->end());
    }
    EXPECT_EQ(joined, normal);
    host.sendBulk({kAck});

    // Faults are one-shot: the next exchange is plain again.
    EXPECT_EQ(request(host, requestFrame(0xC1)), normal);
    host.sendBulk({kAck});
    EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
}

TEST_F(SimulatorTest, DropDuringBulkCutsTheConnection) {
    auto sim = start();
    RawHost host(sim->portName());
    // The fault waits for the next bulk data and not for the next command, so the object
    // information request in between is answered in full.
    sim->dropDuringBulkNext(100);
    request(host, requestFrame(0xC5, handlePayload(3)));  // no bulk: not dropped here
    host.sendBulk({kAck});
    request(host, requestFrame(qvsim::kPicture, handlePayload(3)));
    host.sendBulk({kAck});
    // No whole message can arrive, so next() returns nothing. closed() then tells the cut from a
    // mere timeout, and partial() holds the 100 bytes that came before it.
    EXPECT_EQ(host.next(), std::nullopt);
    EXPECT_TRUE(host.closed());
    const Bytes picture = threePictures()[2].jpeg;
    EXPECT_EQ(host.partial(), Bytes(picture.begin(), picture.begin() + 100));
}

// Silence holds back even the ACK, but the connection stays open and the frame is still recorded,
// so a host sees a camera that hangs and not one that is gone.
TEST_F(SimulatorTest, SilentCameraReadsButNeverAnswers) {
    auto sim = start();
    RawHost host(sim->portName());
    sim->goSilent();
    host.sendBulk(requestFrame(0xCE));
    EXPECT_EQ(host.nextBulk(kQuiet), std::nullopt);
    EXPECT_FALSE(host.closed());
    EXPECT_EQ(sim->receivedFrames().size(), 1u);
    sim->goSilent(false);
    request(host, requestFrame(0xCE));
    host.sendBulk({kAck});
}

TEST_F(SimulatorTest, EventsReachEveryConnection) {
    auto sim = start();
    RawHost first(sim->portName());
    RawHost second(sim->portName());
    // Each connection starts with its descriptors, and next() returns messages of any type. Unless
    // they are read first, they would be taken for the event below.
    ASSERT_TRUE(first.next().has_value());  // descriptors
    ASSERT_TRUE(second.next().has_value());
    sim->signalEvent({1, 2, 3});
    for (RawHost* host : {&first, &second}) {
        const auto event = host->next();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->type, usbscan::wire::MessageType::Interrupt);
        EXPECT_EQ(event->payload, (Bytes{1, 2, 3}));
    }
    EXPECT_EQ(sim->connectionCount(), 2u);
}

TEST_F(SimulatorTest, DetectsAFrameFromAnotherConnectionDuringAnExchange) {
    // A 6 MB picture cannot sit in the socket at once, so the exchange is
    // still open while the first host has not read it. What is judged is
    // the order of frames: each host reads its own replies on a wire of its
    // own (on one shared endpoint the second would read the picture first).
    auto sim = start({fakePicture(6'000'000, 1)}, false, true);
    RawHost a(sim->portName());
    RawHost b(sim->portName());

    // The first violation: this exchange stays open until its ACK, which is held back while the
    // second host sends a frame. The second host is answered all the same.
    request(a, requestFrame(0xC1));  // reply not yet acknowledged
    b.sendBulk(requestFrame(0xCE));
    b.nextBulk();
    b.nextBulk();
    b.sendBulk({kAck});
    // The late ACK ends the first host's exchange, so the picture request below starts from a
    // clean state and the count of 1 belongs to the first overlap alone.
    a.sendBulk({kAck});
    EXPECT_EQ(a.nextBulk(kQuiet), std::nullopt);
    ASSERT_EQ(sim->violations(), 1u);
    EXPECT_NE(sim->violationLog()[0].find("exchange is open"), std::string::npos);

    request(a, requestFrame(qvsim::kPicture, handlePayload(1)));
    a.sendBulk({kAck});
    b.sendBulk(requestFrame(0xCE));  // during the bulk data
    EXPECT_EQ(b.nextBulk(), Bytes{kAck});
    b.nextBulk();
    b.sendBulk({kAck});
    // The overlap must not harm the data: the picture still arrives whole after the other host was
    // served in the middle of it.
    EXPECT_EQ(a.nextBulk()->size(), 6'000'000u);
    a.nextBulk();
    EXPECT_EQ(sim->violations(), 2u) << ::testing::PrintToString(sim->violationLog());
}

TEST_F(SimulatorTest, AHostThatHangsUpSilentlyMidExchangeHadLetGoOfTheCamera) {
    // A host killed during a picture releases its camera lock before its
    // connection closes, so the next host's frame can come first. Only a
    // host that speaks again (it was alive) makes that an interleaving.
    struct Case {
        const char* what;
        bool cancels;  // as a transport closing does, which says nothing to the camera
        bool hangsUp;
        std::uint32_t violations;
    };
    const Case cases[] = {{"hangs up without another word", false, true, 0},
                          {"cancels its transfers and hangs up", true, true, 0},
                          {"reads on and sends its next frame", false, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = start({fakePicture(6'000'000, 1)}, false, true);  // wires of their own, as above
        // Held by pointer so that one case can destroy the host, and with it the connection, while
        // the picture is still on its way.
        auto first = std::make_unique<RawHost>(sim->portName());
        RawHost next(sim->portName());
        request(*first, requestFrame(qvsim::kPicture, handlePayload(1)));
        first->sendBulk({kAck});  // the picture does not fit the socket: the exchange stays open
        request(next, requestFrame(0xCE));
        next.sendBulk({kAck});
        if (c.cancels) {
            first->sendCancel();
        }
        if (c.hangsUp) {
            first.reset();
        } else {
            // The host that lives on reads the whole picture and its trailing byte, then sends
            // another command; that frame is what shows it was still using the camera when the
            // other one cut in.
            EXPECT_EQ(first->nextBulk()->size(), 6'000'000u);
            first->nextBulk();
            request(*first, requestFrame(0xC1));
            first->sendBulk({kAck});
        }
        EXPECT_EQ(next.nextBulk(kQuiet), std::nullopt);  // lets the simulator see it all
        EXPECT_EQ(sim->violations(), c.violations) << ::testing::PrintToString(sim->violationLog());
    }
}

TEST_F(SimulatorTest, TakesTurnsWithoutViolations) {
    // The first host's ACK and the second host's frame follow each other at
    // once, as when a lock passes between processes.
    auto sim = start();
    RawHost a(sim->portName());
    RawHost b(sim->portName());
    // The hosts swap roles every round, and the one that finishes a round also begins the next.
    // Each connection is thus tried both as the one handing over and as the one taking over.
    for (int round = 0; round < 40; ++round) {
        RawHost& first = round % 2 == 0 ? a : b;
        RawHost& second = round % 2 == 0 ? b : a;
        request(first, requestFrame(0xC1));
        first.sendBulk({kAck});
        request(second, requestFrame(qvsim::kThumbnail, handlePayload(1)));
        second.sendBulk({kAck});
        // The thumbnail and then its trailing byte are read before the round ends; left unread,
        // they would be mistaken for the answer to this host's status request in the next round.
        second.nextBulk();
        second.nextBulk();
    }
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
}

TEST_F(SimulatorTest, PacedBulkDataComesIn64KiBMessages) {
    struct Case {
        bool pace;
        std::vector<std::size_t> sizes;
    };
    // Paced, 200000 bytes make three messages of 65536 and a rest of 3392; unpaced they come as
    // one. The final 1 in both lists is the byte after the data.
    const Case cases[] = {{false, {200000, 1}}, {true, {65536, 65536, 65536, 3392, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pace);
        [&] {  // a failed ASSERT ends this case only
            auto sim = start({fakePicture(200000, 1)}, c.pace);
            RawHost host(sim->portName());
            request(host, requestFrame(qvsim::kPicture, handlePayload(1)));
            host.sendBulk({kAck});
            std::vector<std::size_t> sizes;
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                const auto message = host.nextBulk();
                ASSERT_TRUE(message.has_value());
                sizes.push_back(message->size());
            }
            EXPECT_EQ(sizes, c.sizes);
        }();
    }
}

TEST_F(SimulatorTest, PortNamesAreShortUniqueAndGuarded) {
    auto first = start({});
    auto second = start({});
    EXPECT_NE(first->portName(), second->portName());
    EXPECT_LE(first->portName().size(), 19u);
    // rfind with position 0 can match at the start alone, so this tests for a prefix. The prefix
    // takes ten of the 19 characters allowed above.
    EXPECT_EQ(first->portName().rfind("\\\\.\\qvsim-", 0), 0u);

    SimulatorOptions same;
    same.portName = first->portName();
    // The first simulator is still running at this point, which is what makes its name taken; a
    // name left by a dead one is accepted further down.
    EXPECT_THROW(CameraSimulator{same}, std::runtime_error);
    // The name becomes a file in the socket directory, so a slash or a leading dot is refused. The
    // last one is plain but has 16 characters, which is too long.
    for (const char* bad : {"../escape", "a/b", ".hidden", "sixteen-chars-xx"}) {
        SimulatorOptions options;
        options.portName = bad;
        EXPECT_THROW(CameraSimulator{options}, std::runtime_error) << bad;
    }

    const std::string path = useTestSocketDirectory() + "/stale-port";
    {
        // A socket file left behind by a simulator that died.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // bind creates the socket file, and closing the descriptor does not remove it, so the path
        // stays occupied with nobody listening.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    struct stat info {};
    {
        SimulatorOptions options;
        options.portName = "stale-port";
        // Binding to a path that exists fails, so the simulator has to clear the dead file away
        // before it can listen there; a host that receives a message proves that it did.
        CameraSimulator sim(options);
        RawHost host(sim.portName());
        EXPECT_TRUE(host.next().has_value());
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits. What remains must be read and write for the owner
        // alone, which keeps other users from connecting.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_NE(::stat(path.c_str(), &info), 0);  // removed with the simulator
}

}  // namespace
}  // namespace qvsim::test
