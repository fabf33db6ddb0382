// One bulk-in endpoint for all of the camera's connections, as a USB device
// has: what its reader gave up (a cancel, a hang-up) stays, and the next
// connection to write reads it first; with cancels dropping data, each
// connection has a wire of its own again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "sim/camera/CameraSimulator.h"
#include "tests/sim/RawHost.h"
#include "tests/sim/SimulatorFixture.h"
#include "tests/sim/TestSupport.h"

namespace qvsim::test {
namespace {

constexpr auto kQuiet = std::chrono::milliseconds(300);
constexpr std::size_t kPictureSize = 1'000'000;  // paced: about 0.8 s

// Bulk messages up to and including the old transfer's trailing byte, then
// the answer and reply to the frame just sent; leftover gets the old data.
void readPastLeftovers(RawHost& host, Bytes& leftover, Bytes& reply) {
    for (;;) {
        const auto message = host.nextBulk();
        ASSERT_TRUE(message.has_value()) << "the old transfer did not end";
        if (*message == Bytes{0x00}) {
            break;
        }
        leftover.insert(leftover.end(), message->begin(), message->end());
    }
    EXPECT_EQ(host.nextBulk(), Bytes{kAck});
    reply = host.nextBulk().value_or(Bytes{});
}

bool isSuffixOf(const Bytes& part, const Bytes& whole) {
    return !part.empty() && part.size() <= whole.size() &&
           std::equal(part.begin(), part.end(), whole.end() - static_cast<long>(part.size()));
}

class SharedEndpointTest : public SimulatorTest {};

TEST_F(SharedEndpointTest, WhatItsReaderGaveUpGoesToTheNextConnectionThatWrites) {
    enum class GivesUp { Cancels, HangsUp };
    for (const GivesUp way : {GivesUp::Cancels, GivesUp::HangsUp}) {
        SCOPED_TRACE(way == GivesUp::Cancels ? "cancels" : "hangs up");
        [&] {  // a failed ASSERT ends this case only
            auto sim = start({fakePicture(kPictureSize, 1)}, true);
            const Bytes picture = sim->pictures()[0].jpeg;
            auto first = std::make_unique<RawHost>(sim->portName());
            request(*first, requestFrame(qvsim::kPicture, handlePayload(1)));
            first->sendBulk({kAck});
            ASSERT_TRUE(first->nextBulk().has_value());
            if (way == GivesUp::Cancels) {
                first->sendCancel();
            } else {
                first.reset();
            }
            // Nothing is lost while nobody reads.
            std::this_thread::sleep_for(kQuiet);
            const std::uint64_t pending = sim->bulkBytesPending();
            EXPECT_GT(pending, kPictureSize / 2);

            RawHost next(sim->portName());
            next.sendBulk(requestFrame(qvsim::kOpen));
            Bytes leftover;
            Bytes reply;
            readPastLeftovers(next, leftover, reply);
            EXPECT_GE(leftover.size(), pending - 1) << "the trailing byte is counted too";
            EXPECT_TRUE(isSuffixOf(leftover, picture)) << "not the rest of the picture, in order";
            ASSERT_GE(reply.size(), 5u);
            EXPECT_EQ(reply[4], 0xE0);
            next.sendBulk({kAck});
            EXPECT_EQ(next.nextBulk(kQuiet), std::nullopt);
            EXPECT_EQ(sim->bulkBytesPending(), 0u);
            if (first != nullptr) {
                // The reader that cancelled gets nothing more.
                for (auto message = first->nextBulk(kQuiet); message;
                     message = first->nextBulk(kQuiet)) {
                    EXPECT_TRUE(isSuffixOf(*message, picture) || message->size() < kPictureSize)
                        << "only what was under way when it cancelled";
                }
            }
            EXPECT_EQ(sim->cancelsHonoured(), way == GivesUp::Cancels ? 1u : 0u);
            EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
        }();
    }
}

TEST_F(SharedEndpointTest, AReaderThatCancelledGetsTheRestOnceItWritesAgain) {
    auto sim = start({fakePicture(kPictureSize, 1)}, true);
    const Bytes picture = sim->pictures()[0].jpeg;
    RawHost host(sim->portName());
    request(host, requestFrame(qvsim::kPicture, handlePayload(1)));
    host.sendBulk({kAck});
    Bytes received = host.nextBulk().value_or(Bytes{});
    host.sendCancel();
    // What was under way when it cancelled still comes; then nothing.
    for (auto message = host.nextBulk(kQuiet); message; message = host.nextBulk(kQuiet)) {
        received.insert(received.end(), message->begin(), message->end());
    }
    ASSERT_LT(received.size(), picture.size());
    host.sendBulk(requestFrame(qvsim::kStatus));
    Bytes leftover;
    Bytes reply;
    readPastLeftovers(host, leftover, reply);
    received.insert(received.end(), leftover.begin(), leftover.end());
    EXPECT_EQ(received, picture) << "every byte once, in order";
    host.sendBulk({kAck});
    EXPECT_EQ(sim->bulkBytesPending(), 0u);
}

TEST_F(SharedEndpointTest, WithCancelsDroppingDataEachConnectionHasAWireOfItsOwn) {
    auto sim = start({fakePicture(kPictureSize, 1)}, true);
    sim->setCancelDropsData(true);
    RawHost first(sim->portName());
    request(first, requestFrame(qvsim::kPicture, handlePayload(1)));
    first.sendBulk({kAck});
    ASSERT_TRUE(first.nextBulk().has_value());
    first.sendCancel();
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(sim->cancelsHonoured(), 1u);

    RawHost next(sim->portName());
    EXPECT_EQ(request(next, requestFrame(qvsim::kOpen)).size(), 10u) << "the open reply at once";
    next.sendBulk({kAck});
    EXPECT_EQ(sim->bulkBytesPending(), 0u);
}

}  // namespace
}  // namespace qvsim::test
