// Transfers through the bridge as the kernel driver makes them: a read
// returns one device transfer, the event wait reads the interrupt
// endpoint, and a device that stops answering, stalls or babbles ends in a
// bounded failure or is set right.
#include <functional>
#include <future>

#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

using qvsim::test::requestFrame;

TEST_F(BridgeTest, EachReadReturnsOneDeviceTransfer) {
    start(cameraShape(), {picture(5000)});
    Handle device(port());
    ASSERT_TRUE(device.valid()) << device.openError();

    // The answer and the reply are two transfers, however much is asked.
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xCE)), ERROR_SUCCESS);
    EXPECT_EQ(readFile(device.get(), 600).bytes, Bytes{0x06});
    const Result reply = readFile(device.get(), 400);
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    EXPECT_EQ(reply.bytes.size(), 10u);
    ASSERT_EQ(writeFile(device.get(), {0x06}), ERROR_SUCCESS);

    // A transfer larger than asked comes over the following reads, and the
    // last of them stops at its end: 107 bytes in reads of 4.
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    EXPECT_EQ(readFile(device.get(), 600).bytes.size(), 1u);
    std::vector<std::size_t> sizes;
    Bytes status;
    while (status.empty() || status.back() != 0x03) {
        const Result piece = readFile(device.get(), 4);
        ASSERT_EQ(piece.error, ERROR_SUCCESS);
        sizes.push_back(piece.bytes.size());
        status.insert(status.end(), piece.bytes.begin(), piece.bytes.end());
    }
    EXPECT_EQ(status.size(), 107u);
    EXPECT_EQ(sizes.size(), 27u);
    EXPECT_EQ(sizes.back(), 3u);
    ASSERT_EQ(writeFile(device.get(), {0x06}), ERROR_SUCCESS);
}

TEST_F(BridgeTest, EventWaitsReadTheInterruptEndpoint) {
    start();
    Handle data(port());
    Handle events(port());
    ASSERT_TRUE(data.valid() && events.valid());

    // Every open handle hears the camera's events.
    auto first = std::async(std::launch::async, [&] {
        return ioControl(events.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, 8);
    });
    std::this_thread::sleep_for(200ms);
    simulator_->signalEvent({0x01, 0x02, 0x03, 0x04});
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    const Result event = first.get();
    EXPECT_EQ(event.error, ERROR_SUCCESS);
    EXPECT_EQ(event.bytes, (Bytes{0x01, 0x02, 0x03, 0x04}));
    // The other handle kept it for its next wait.
    const Result kept = ioControl(data.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, 8);
    EXPECT_EQ(kept.bytes, (Bytes{0x01, 0x02, 0x03, 0x04}));

    // A cancel ends a wait nothing answers; the handles work on.
    auto waiting = std::async(std::launch::async, [&] {
        return ioControl(events.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, 8);
    });
    std::this_thread::sleep_for(200ms);
    const DWORD all = ALL_PIPE;
    EXPECT_EQ(ioControl(data.get(), IOCTL_CANCEL_IO, &all, sizeof all, 0).error, ERROR_SUCCESS);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error, ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(statusExchange(data.get()));
}

TEST_F(BridgeTest, ADeviceThatStopsAnsweringEndsEachReadInTime) {
    struct Case {
        const char* what;
        // true: silent, false: answer again
        std::function<void(qvsim::CameraSimulator&, EmulatedUsbCamera&, bool)> silence;
    };
    const Case cases[] = {
        {"the camera reads frames and never answers",
         [](qvsim::CameraSimulator& simulator, EmulatedUsbCamera&, bool on) {
             simulator.goSilent(on);
         }},
        {"the device never takes a bulk-out transfer",
         [](qvsim::CameraSimulator&, EmulatedUsbCamera& camera, bool on) {
             camera.device().holdOut(on);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            start();
            expectViolations_ = true;  // the camera sees an exchange cut off
            Handle device(port());
            ASSERT_TRUE(device.valid()) << device.openError();
            ASSERT_TRUE(statusExchange(device.get()));
            c.silence(*simulator_, *camera_, true);
            ASSERT_EQ(writeFile(device.get(), requestFrame(0xC1)), ERROR_SUCCESS);
            const auto began = Clock::now();
            const Result read = readFile(device.get(), 600);
            const auto took = Clock::now() - began;
            EXPECT_EQ(read.error, ERROR_SEM_TIMEOUT);
            EXPECT_GE(took, 2500ms);
            EXPECT_LT(took, 8s);
            // Answering again, the device serves the next exchange.
            c.silence(*simulator_, *camera_, false);
            std::this_thread::sleep_for(3500ms);  // the bridge has given the held transfer up
            Handle fresh(port());
            ASSERT_TRUE(fresh.valid());
            EXPECT_TRUE(statusExchange(fresh.get()));
            device.close();
            fresh.close();
            stop();
        }();
    }
}

TEST_F(BridgeTest, StalledEndpointsAreClearedAndBabbleEndsInTime) {
    start();
    expectViolations_ = true;
    Handle device(port());
    ASSERT_TRUE(device.valid()) << device.openError();
    ASSERT_TRUE(statusExchange(device.get()));

    // A bulk-in stall: the bridge clears it and reads on; nothing is lost.
    camera_->device().stallNext(0x82);
    EXPECT_TRUE(statusExchange(device.get()));
    EXPECT_GE(camera_->device().clearedHalts(0x82), 1);

    // A bulk-out stall loses that transfer: the read ends at its limit,
    // and the cleared endpoint carries the next one. (The last ACK of the
    // two exchanges must have gone out first: a write is done for the
    // caller before the device takes it.)
    const auto deadline = Clock::now() + 10s;
    while (camera_->device().outTaken() < 4 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(camera_->device().outTaken(), 4u);
    camera_->device().stallNext(0x01);
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    auto began = Clock::now();
    const Result lost = readFile(device.get(), 600);
    EXPECT_EQ(lost.error, ERROR_SEM_TIMEOUT) << ::testing::PrintToString(lost.bytes);
    EXPECT_LT(Clock::now() - began, 8s);
    EXPECT_GE(camera_->device().clearedHalts(0x01), 1);
    EXPECT_TRUE(statusExchange(device.get()));

    // Babble loses that device transfer (here the answer): the reader gets
    // the wrong bytes or none, never a hang.
    camera_->device().babbleNext();
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    began = Clock::now();
    const Result first = readFile(device.get(), 600);
    EXPECT_TRUE(first.error == ERROR_SEM_TIMEOUT || first.bytes != Bytes{0x06});
    EXPECT_LT(Clock::now() - began, 8s);
}

}  // namespace
}  // namespace usbemu::test
