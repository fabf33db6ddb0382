// A cancel on a handle reaches the bridge, as it reaches the device through
// the kernel driver: the reads in flight for that caller and its transfers
// the device has not been handed are given up, on the emulated device
// itself, while every other caller is served on.
#include <future>

#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

using qvsim::test::requestFrame;

constexpr std::uint8_t kBulkOut = 0x01;
constexpr std::uint8_t kBulkIn = 0x82;

TEST_F(BridgeTest, ACancelTakesBackTheReadsOfItsCallerAndEveryoneGoesOn) {
    start();
    Handle mine(port());
    Handle other(port());
    ASSERT_TRUE(mine.valid() && other.valid());
    ASSERT_TRUE(statusExchange(mine.get()));
    UsbdevfsDevice& device = camera_->device();
    // Two bulk-in reads wait for this caller's data, one for interrupts.
    ASSERT_TRUE(eventually([&] { return device.urbsInFlight() == 3; }, 5s));
    const int discardedBefore = device.discarded(kBulkIn);

    simulator_->goSilent();
    ASSERT_EQ(writeFile(mine.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    auto reading = std::async(std::launch::async, [&] { return readFile(mine.get(), 600); });
    std::this_thread::sleep_for(300ms);
    const auto cancelled = Clock::now();
    EXPECT_EQ(cancelIo(mine.get(), READ_DATA_PIPE), ERROR_SUCCESS);
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get().error, ERROR_OPERATION_ABORTED);
    EXPECT_LT(Clock::now() - cancelled, 2s);  // not the read's own limit

    // Both reads came back from the device, and none is made for a caller
    // that is in no exchange.
    EXPECT_TRUE(eventually([&] { return device.discarded(kBulkIn) - discardedBefore == 2; }, 5s));
    EXPECT_TRUE(eventually([&] { return device.urbsInFlight() == 1; }, 5s));
    EXPECT_EQ(device.discarded(kBulkIn) - discardedBefore, 2);

    simulator_->goSilent(false);
    EXPECT_TRUE(statusExchange(mine.get()));
    EXPECT_TRUE(statusExchange(other.get()));
    EXPECT_TRUE(statusExchange(mine.get()));
}

TEST_F(BridgeTest, ACancelLeavesTheExchangeOfAnotherCallerAlone) {
    start();
    Handle mine(port());
    Handle other(port());
    ASSERT_TRUE(mine.valid() && other.valid());
    ASSERT_TRUE(statusExchange(mine.get()));
    UsbdevfsDevice& device = camera_->device();
    const int discardedBefore = device.discarded(kBulkIn);

    // The other caller is in an exchange (the camera has answered its
    // request) when this one cancels everything.
    ASSERT_EQ(writeFile(other.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    const Result ack = readFile(other.get(), 600);
    EXPECT_EQ(ack.error, ERROR_SUCCESS);
    EXPECT_EQ(ack.bytes, Bytes{0x06});
    EXPECT_EQ(cancelIo(mine.get(), ALL_PIPE), ERROR_SUCCESS);
    const Result reply = readReply(other.get(), 600);
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.bytes.size(), 107u);
    ASSERT_EQ(writeFile(other.get(), {0x06}), ERROR_SUCCESS);
    // The bridge has read the cancel once it serves what came after it.
    EXPECT_TRUE(statusExchange(mine.get()));
    EXPECT_EQ(device.discarded(kBulkIn), discardedBefore);
}

TEST_F(BridgeTest, ACancelDropsTheTransfersTheDeviceWasNotHandedYet) {
    start();
    Handle mine(port());
    Handle other(port());
    ASSERT_TRUE(mine.valid() && other.valid());
    ASSERT_TRUE(statusExchange(mine.get()));
    UsbdevfsDevice& device = camera_->device();
    ASSERT_TRUE(eventually([&] { return device.outTaken() == 2; }, 5s));

    // The device takes nothing: the first transfer waits on the endpoint,
    // the second in the bridge behind it.
    device.holdOut(true);
    ASSERT_EQ(writeFile(mine.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    ASSERT_EQ(writeFile(mine.get(), requestFrame(0xCE)), ERROR_SUCCESS);
    ASSERT_TRUE(eventually([&] { return device.urbsInFlight() == 4; }, 5s));
    EXPECT_EQ(cancelIo(mine.get(), WRITE_DATA_PIPE), ERROR_SUCCESS);

    // The one on the endpoint is the device's until the bridge gives it up;
    // the one behind it never goes, not even once the device takes again.
    ASSERT_TRUE(eventually([&] { return device.discarded(kBulkOut) == 1; }, 8s));
    device.holdOut(false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(device.outTaken(), 2u);
    EXPECT_TRUE(statusExchange(other.get()));
    EXPECT_TRUE(statusExchange(mine.get()));
}

TEST_F(BridgeTest, ATransferRightBeforeACancelStillReachesAFreeDevice) {
    // As a transport closes: its last ACK, then a cancel, then the close.
    // The camera must get that ACK, or the next caller's request would come
    // while it still waits for it.
    start();
    Handle other(port());
    ASSERT_TRUE(other.valid());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Handle mine(port());
        ASSERT_TRUE(mine.valid());
        ASSERT_TRUE(statusExchange(mine.get()));
        EXPECT_EQ(cancelIo(mine.get(), ALL_PIPE), ERROR_SUCCESS);
        mine.close();
        EXPECT_TRUE(statusExchange(other.get()));
    }
    EXPECT_TRUE(eventually([&] { return camera_->device().outTaken() == 20; }, 5s));
}

}  // namespace
}  // namespace usbemu::test
