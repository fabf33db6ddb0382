// A bulk-in read the bridge takes back for a cancel may already have been
// filled when the take-back reaches the device: the kernel then refuses the
// discard and hands the read back with its bytes. Those bytes belong to the
// cancelled read and never reach the caller.
#include "tests/usbbridge/BridgeFixture.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <atomic>

namespace usbemu::test {
namespace {

using qvsim::test::requestFrame;

constexpr std::uint8_t kBulkIn = 0x82;

// Runs before the device answers a request on the node: when armed, the
// first discard finds the device's data already in the read it takes back.
struct DiscardRace {
    UsbdevfsDevice* device = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<int> raced{0};
};

gboolean beforeIoctl(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* race = static_cast<DiscardRace*>(data);
    if (count >= 2) {
        auto* client = static_cast<UMockdevIoctlClient*>(g_value_get_object(&values[1]));
        if (umockdev_ioctl_client_get_request(client) == USBDEVFS_DISCARDURB &&
            race->armed.exchange(false)) {
            race->device->bulkIn(Bytes(10, 0xEE));
            ++race->raced;
        }
    }
    return 1;  // stays hooked
}

class BridgeCancelledRead : public BridgeTest {
protected:
    void TearDown() override {
        if (hook_ != 0) {
            g_signal_remove_emission_hook(signal_, hook_);
        }
        BridgeTest::TearDown();
    }

    // Outlives the test's body: the hook may run until TearDown removes it.
    void hookDiscards(UsbdevfsDevice& device) {
        race_.device = &device;
        signal_ = g_signal_lookup("handle-ioctl", UMOCKDEV_TYPE_IOCTL_BASE);
        ASSERT_NE(signal_, 0u);
        hook_ = g_signal_add_emission_hook(signal_, 0, &beforeIoctl, &race_, nullptr);
        ASSERT_NE(hook_, 0u);
    }

    DiscardRace race_;
    guint signal_ = 0;
    gulong hook_ = 0;
};

TEST_F(BridgeCancelledRead, BytesOfAReadFilledAsItWasTakenBackNeverReachTheCaller) {
    start();
    Handle mine(port());
    ASSERT_TRUE(mine.valid());
    ASSERT_TRUE(statusExchange(mine.get()));
    UsbdevfsDevice& device = camera_->device();
    hookDiscards(device);
    const int discardedBefore = device.discarded(kBulkIn);

    // A request the camera does not answer: the bridge's reads wait for it.
    simulator_->goSilent();
    ASSERT_EQ(writeFile(mine.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    ASSERT_TRUE(eventually([&] { return device.urbsInFlight() == 3; }, 5s));
    race_.armed = true;
    EXPECT_EQ(cancelIo(mine.get(), READ_DATA_PIPE), ERROR_SUCCESS);

    // One read came back from the device empty; the other the device had
    // filled just before, so the kernel handed it back with its bytes.
    ASSERT_TRUE(eventually(
        [&] { return race_.raced == 1 && device.discarded(kBulkIn) - discardedBefore == 1; }, 5s));

    // The caller's next exchange starts with the camera's answer, not with
    // the bytes of the read it cancelled.
    simulator_->goSilent(false);
    ASSERT_EQ(writeFile(mine.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    const Result ack = readFile(mine.get(), 600);
    EXPECT_EQ(ack.error, ERROR_SUCCESS);
    EXPECT_EQ(ack.bytes, Bytes{0x06});
    const Result reply = readReply(mine.get(), 600);
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.bytes.size(), 107u);
    ASSERT_EQ(writeFile(mine.get(), {0x06}), ERROR_SUCCESS);
    EXPECT_TRUE(statusExchange(mine.get()));
}

}  // namespace
}  // namespace usbemu::test
