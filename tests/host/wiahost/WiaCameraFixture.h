// The real driver module on a simulated camera, driven by the WIA host as the
// services drive it. Each test has its own object namespace and simulator.
//
// The camera table and its lock stay open for the life of the process (of
// the module, here), so the live counts are taken after a first session has
// opened them, with the module pinned in memory so that it keeps them.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/camera/LiveCounts.h"
#include "tests/protocol/CameraTestSupport.h"

namespace hosttest {

class WiaCameraTest : public qvtest::CameraTableTest {
protected:
    void startCamera(std::vector<qvsim::Picture> pictures) {
        qvsim::SimulatorOptions options;
        options.pictures = std::move(pictures);
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        const std::string port = simulator_->portName();
        port_.assign(port.begin(), port.end());
        pinned_ = dlopen(QV_DRIVER_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(pinned_, nullptr);
        {
            wiahost::WiaSession warmUp;
            ASSERT_EQ(warmUp.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
            ASSERT_EQ(warmUp.initialize(port_), S_OK);
            warmUp.close();
        }
        ASSERT_TRUE(waitForNoConnection());
        before_ = cameratest::LiveCounts();
    }

    void TearDown() override {
        if (simulator_ != nullptr) {
            EXPECT_EQ(simulator_->violations(), 0u);
            for (const std::string& line : simulator_->violationLog()) {
                ADD_FAILURE() << line;
            }
        }
        simulator_.reset();
        if (pinned_ != nullptr) {
            dlclose(pinned_);
        }
        CameraTableTest::TearDown();
    }

    // The simulator sees a closed connection a moment after the driver closes it.
    bool waitForNoConnection() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (simulator_->connectionCount() != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    std::u16string port_;
    void* pinned_ = nullptr;
    cameratest::LiveCounts before_;
};

}  // namespace hosttest
