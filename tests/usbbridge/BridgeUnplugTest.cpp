// The camera pulled out at each step of its use: every process's call ends
// with the device-gone error (or an open with no-device) within the bound,
// the bridge ends and leaves nothing behind, and the port names no device
// any more.
#include <functional>

#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

using qvtest::ChildProcess;

// A process on the port: the calls it makes, the lines it prints before
// the camera goes (it is then in its next call), and its last line.
struct Caller {
    std::vector<std::string> steps;
    std::vector<std::string> before;
    std::string last;
};

struct Step {
    const char* what;
    std::function<void(UsbdevfsDevice&)> arrange;  // before the processes start
    std::vector<Caller> callers;
    std::function<bool(UsbdevfsDevice&)> reached;  // the step is under way
    bool unplugFirst = false;
};

// The line a caller prints when its step ends with error.
std::string line(const char* step, DWORD error) {
    return std::string(step) + " " + std::to_string(error);
}

TEST_F(BridgeTest, UnpluggedAtEveryStepEveryCallEndsAndNothingIsLeft) {
    const Caller waiter{{"open", "wait"}, {"open 0"}, line("wait", ERROR_DEVICE_NOT_CONNECTED)};
    const Caller opener{{"open"}, {}, line("open", ERROR_FILE_NOT_FOUND)};
    const Step steps[] = {
        {"gone before the first open", nullptr, {opener, opener}, nullptr, true},
        {"during event waits",
         nullptr,
         {waiter, waiter},
         [](UsbdevfsDevice& device) { return device.urbsInFlight() == 1; }},
        // The writer comes last: its read is bounded (3 s without data), so
        // the camera must go while the read is young, whatever the load.
        {"while a bulk-out transfer is held and its writer waits",
         [](UsbdevfsDevice& device) { device.holdOut(true); },
         {waiter,
          {{"open", "write", "read"},
           {"open 0", "write 0"},
           line("read", ERROR_DEVICE_NOT_CONNECTED)}},
         [](UsbdevfsDevice& device) { return device.outHeld() == 1; }},
        {"while other processes start the bridge",
         [](UsbdevfsDevice& device) { device.holdClaims(true); },
         {opener, opener},
         [](UsbdevfsDevice& device) { return device.claimsWaiting() == 1; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        start();
        [&] {  // a failed ASSERT ends this step only; stop() still runs
            if (step.unplugFirst) {
                camera_->unplug();
            }
            if (step.arrange) {
                step.arrange(camera_->device());
            }
            // Each caller starts once the one before is in its last call.
            std::vector<std::unique_ptr<ChildProcess>> callers;
            for (const Caller& caller : step.callers) {
                std::vector<std::string> arguments{port()};
                arguments.insert(arguments.end(), caller.steps.begin(), caller.steps.end());
                callers.push_back(std::make_unique<ChildProcess>(QV_USB_CALLER, arguments));
                for (const std::string& expected : caller.before) {
                    ASSERT_EQ(callers.back()->readLine(10s), expected);
                }
            }
            pid_t bridge = 0;
            if (!step.unplugFirst) {
                ASSERT_TRUE(eventually([&] { return step.reached(camera_->device()); }, 10s));
                // Nothing tells when a process has gone from its last line into
                // its call; either way the call must end the same.
                std::this_thread::sleep_for(100ms);
                bridge = bridgePid();
                ASSERT_GT(bridge, 0);
            }

            const auto pulled = Clock::now();
            camera_->unplug();
            for (std::size_t i = 0; i < callers.size(); ++i) {
                EXPECT_EQ(callers[i]->wait(30s), 1) << i;
                EXPECT_EQ(callers[i]->readLine(5s), step.callers[i].last) << i;
            }
            if (bridge > 0) {
                int status = -1;
                EXPECT_TRUE(bridgeEnded(bridge, 10s, &status));
                EXPECT_EQ(status, static_cast<int>(usbscan::bridge::Status::NoDevice));
            }
            EXPECT_LT(Clock::now() - pulled, 10s);
            expectNothingLeft();
            Handle again(port());
            EXPECT_EQ(again.openError(), ERROR_FILE_NOT_FOUND);
            again.close();
            expectNothingLeft();
        }();
        stop();
    }
}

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
    ASSERT_TRUE(eventually([&] { return simulator_->commandCount(qvsim::kPicture) >= 3; }, 60s));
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
    expectNothingLeft();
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
    device.close();
    expectNothingLeft();
}

}  // namespace
}  // namespace usbemu::test
