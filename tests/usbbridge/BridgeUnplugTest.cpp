// The camera pulled out in the middle of downloads: every process ends
// with the device-gone error within the bound, the bridge ends and leaves
// nothing behind, and the port names no device any more.
#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

using qvtest::ChildProcess;

TEST_F(BridgeTest, UnpluggedMidDownloadEveryProcessEndsAndTheBridgeLeaves) {
    // Paced as a real camera: each picture takes half a second to come.
    start(cameraShape(), {picture(600000), picture(600000, 1)}, true);
    expectViolations_ = true;  // the camera sees exchanges cut off
    Handle mine(port());
    ASSERT_TRUE(mine.valid()) << mine.openError();
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int i = 0; i < 2; ++i) {
        workers.push_back(std::make_unique<ChildProcess>(
            QV_CAMERA_WORKER, std::vector<std::string>{"download", port(), "50"}));
    }
    // Pictures are coming: downloads are under way. (Workers print only
    // when they end.)
    const auto deadline = Clock::now() + 60s;
    while (simulator_->commandCount(0xB4) < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(simulator_->commandCount(0xB4), 3u);
    const pid_t bridge = bridgePid();
    ASSERT_GT(bridge, 0);

    const auto pulled = Clock::now();
    camera_->unplug();
    for (auto& worker : workers) {
        EXPECT_EQ(worker->wait(30s), 1);
        std::string line = worker->readLine(5s);
        while (line.rfind("picture", 0) == 0) {
            line = worker->readLine(5s);
        }
        EXPECT_EQ(line.rfind("error", 0), 0u) << line;
    }
    EXPECT_LT(Clock::now() - pulled, 10s);

    // Here too the device is gone, and the handle stays dead.
    EXPECT_EQ(readFile(mine.get(), 64).error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(readFile(mine.get(), 64).error, ERROR_INVALID_HANDLE);

    int status = -1;
    ASSERT_TRUE(bridgeEnded(bridge, 10s, &status));
    EXPECT_EQ(status, static_cast<int>(usbscan::bridge::Status::NoDevice));
    EXPECT_FALSE(exists(socketPath()));
    EXPECT_FALSE(exists(lockPath()));
    mine.close();

    Handle again(port());
    EXPECT_FALSE(again.valid());
    EXPECT_EQ(again.openError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(BridgeTest, UnpluggedWhileIdleTheBridgeLeavesAtOnce) {
    // No interrupt endpoint and no exchange: no transfer is pending, so
    // only the system's removal event can tell the bridge.
    DeviceShape shape = cameraShape();
    shape.interfaces[0].endpoints.pop_back();
    start(shape);
    expectViolations_ = true;
    Handle device(port());
    ASSERT_TRUE(device.valid()) << device.openError();
    const pid_t bridge = bridgePid();
    ASSERT_GT(bridge, 0);
    camera_->unplug();
    int status = -1;
    ASSERT_TRUE(bridgeEnded(bridge, 10s, &status));
    EXPECT_EQ(status, static_cast<int>(usbscan::bridge::Status::NoDevice));
    EXPECT_EQ(readFile(device.get(), 64).error, ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
}  // namespace usbemu::test
