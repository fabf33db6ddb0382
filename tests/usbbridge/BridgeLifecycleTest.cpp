// The bridge's life: started by the first open of the camera, shared by
// every handle and process, gone a short time after its last user, never
// two for one device, and nothing left behind.
#include <signal.h>

#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

using qvtest::ChildProcess;

// The answer to one command: the ACK transfer, then the reply frame.
Bytes exchange(HANDLE handle, std::uint8_t code) {
    EXPECT_EQ(writeFile(handle, qvsim::test::requestFrame(code)), ERROR_SUCCESS);
    const Result ack = readFile(handle, 600);
    EXPECT_EQ(ack.error, ERROR_SUCCESS);
    EXPECT_EQ(ack.bytes, Bytes{0x06});
    if (ack.bytes != Bytes{0x06}) {
        return {};
    }
    Bytes reply;
    while (reply.empty() || reply.back() != 0x03) {
        const Result piece = readFile(handle, 600);
        if (piece.error != ERROR_SUCCESS) {
            ADD_FAILURE() << "read failed with " << piece.error;
            return reply;
        }
        reply.insert(reply.end(), piece.bytes.begin(), piece.bytes.end());
    }
    EXPECT_EQ(writeFile(handle, {0x06}), ERROR_SUCCESS);
    return reply;
}

TEST_F(BridgeTest, StartsOnFirstOpenIsSharedAndLeavesAfterItsLastUser) {
    start();
    EXPECT_EQ(bridgePid(), 0);
    EXPECT_FALSE(exists(socketPath()));

    auto first = std::make_unique<Handle>(port());
    ASSERT_TRUE(first->valid()) << first->openError();
    const pid_t bridge = bridgePid();
    ASSERT_GT(bridge, 0);
    EXPECT_TRUE(exists(socketPath()));
    EXPECT_EQ(camera_->device().clients(), 1u);  // only the bridge opened the device

    // A second handle and a second process reach the same bridge.
    Handle second(port());
    ASSERT_TRUE(second.valid()) << second.openError();
    EXPECT_EQ(bridgePid(), bridge);
    ChildProcess other(QV_CAMERA_WORKER, {"download", port(), "1"});
    std::string line = other.readLine();
    while (line.rfind("picture", 0) == 0) {
        line = other.readLine();
    }
    EXPECT_EQ(line, "done");
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(bridgePid(), bridge);

    // Both handles of this process take turns with the camera.
    EXPECT_EQ(exchange(first->get(), 0xC1).size(), exchange(second.get(), 0xC1).size());
    first.reset();
    EXPECT_FALSE(bridgeEnded(bridge, 1500ms)) << "left while a handle was open";
    second.close();

    // The last user gone, it leaves within its second of grace and takes
    // its socket and lock file with it.
    const auto closed = Clock::now();
    int status = -1;
    ASSERT_TRUE(bridgeEnded(bridge, 10s, &status));
    EXPECT_LT(Clock::now() - closed, 6s);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(socketPath()));
    EXPECT_FALSE(exists(lockPath()));
    // The device node closed too (umockdev tells in its own time).
    const auto deadline = Clock::now() + 5s;
    while (camera_->device().clients() != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(camera_->device().clients(), 0u);

    // The next open starts a new one.
    Handle again(port());
    ASSERT_TRUE(again.valid()) << again.openError();
    EXPECT_NE(bridgePid(), bridge);
    EXPECT_EQ(exchange(again.get(), 0xC1).back(), 0x03);
}

TEST_F(BridgeTest, ASecondBridgeForTheSameDeviceIsRefused) {
    start();
    Handle handle(port());
    ASSERT_TRUE(handle.valid()) << handle.openError();
    const pid_t bridge = bridgePid();
    ASSERT_GT(bridge, 0);

    ChildProcess second(QV_USB_BRIDGE, {"1", "2"});
    EXPECT_EQ(second.wait(10s), static_cast<int>(usbscan::bridge::Status::AlreadyServed));
    // The first one serves on, alone.
    EXPECT_EQ(bridgePid(), bridge);
    EXPECT_EQ(camera_->device().clients(), 1u);
    EXPECT_EQ(exchange(handle.get(), 0xC1).back(), 0x03);
}

TEST_F(BridgeTest, ABridgeThatDiedIsReplacedOnTheNextOpen) {
    start();
    pid_t bridge = 0;
    {
        Handle handle(port());
        ASSERT_TRUE(handle.valid()) << handle.openError();
        bridge = bridgePid();
        ASSERT_GT(bridge, 0);
        ASSERT_EQ(::kill(bridge, SIGKILL), 0);
        ASSERT_TRUE(bridgeEnded(bridge, 10s));
        // Its callers see the device gone, at once.
        EXPECT_EQ(readFile(handle.get(), 64).error, ERROR_DEVICE_NOT_CONNECTED);
    }
    // Its socket and lock file are left behind; the next open cleans up.
    EXPECT_TRUE(exists(socketPath()));
    Handle handle(port());
    ASSERT_TRUE(handle.valid()) << handle.openError();
    EXPECT_NE(bridgePid(), bridge);
    EXPECT_EQ(exchange(handle.get(), 0xC1).back(), 0x03);
}

TEST_F(BridgeTest, ManyProcessesOpeningAtOnceShareOneBridge) {
    start(cameraShape(), {picture(3000)});
    std::vector<std::unique_ptr<ChildProcess>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.push_back(std::make_unique<ChildProcess>(
            QV_CAMERA_WORKER, std::vector<std::string>{"download", port(), "2"}));
    }
    for (auto& worker : workers) {
        std::string line = worker->readLine();
        while (line.rfind("picture", 0) == 0) {
            line = worker->readLine();
        }
        EXPECT_EQ(line, "done");
        EXPECT_EQ(worker->wait(), 0);
    }
    EXPECT_EQ(simulator_->violations(), 0u);
    for (const auto& line : simulator_->violationLog()) {
        ADD_FAILURE() << line;
    }
}

TEST_F(BridgeTest, NoDeviceAtThatAddressFailsTheOpenAndLeavesNothing) {
    start();
    const std::string absent = "\\\\.\\usb-001-099";
    Handle handle(absent);
    EXPECT_FALSE(handle.valid());
    EXPECT_EQ(handle.openError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(exists(directory_ + "/usb-001-099"));
    EXPECT_FALSE(exists(directory_ + "/usb-001-099.lock"));
}

}  // namespace
}  // namespace usbemu::test
