// Shared by the bridge tests: an emulated USB camera answered by a camera
// simulator, device handles on it through the USB still-image stand-in, and
// the bridge process watched through its lock file. The test process
// adopts the bridges its children start (a child subreaper), so it can
// tell when one has ended and how.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbscan/BridgeLaunch.h"
#include "platform/usbscan/usbscan.h"
#include "platform/win32/windows.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/platform/UsbscanCalls.h"
#include "tests/platform/Win32NamedChild.h"
#include "tests/sim/TestSupport.h"
#include "tests/support/WaitUntil.h"
#include "tests/usbbridge/EmulatedUsbCamera.h"

namespace usbemu::test {

using usbscantest::Bytes;
using usbscantest::cancelIo;
using usbscantest::Handle;
using usbscantest::ioControl;
using usbscantest::readFile;
using usbscantest::Result;
using usbscantest::writeFile;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads until a reply frame ends (ETX), in reads of size.
inline Result readReply(HANDLE handle, DWORD size) {
    Result reply;
    while (reply.bytes.empty() || reply.bytes.back() != 0x03) {
        const Result piece = readFile(handle, size);
        if (piece.error != ERROR_SUCCESS) {
            reply.error = piece.error;
            return reply;
        }
        reply.bytes.insert(reply.bytes.end(), piece.bytes.begin(), piece.bytes.end());
    }
    return reply;
}

// A status request answered in full; false when any step fails.
inline bool statusExchange(HANDLE handle) {
    if (writeFile(handle, qvsim::test::requestFrame(0xC1)) != ERROR_SUCCESS) {
        return false;
    }
    const Result ack = readFile(handle, 600);
    const Result reply = readReply(handle, 600);
    return ack.error == ERROR_SUCCESS && ack.bytes == Bytes{0x06} && reply.error == ERROR_SUCCESS &&
           reply.bytes.size() == 107 && writeFile(handle, {0x06}) == ERROR_SUCCESS;
}

// Polls condition until it holds or bound has passed; its last value.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound) {
    return qvtest::waitUntil(condition, bound);
}

// A simulated picture of size bytes (not a JPEG: the link does not care).
inline qvsim::Picture picture(std::size_t size, std::uint8_t seed = 0) {
    qvsim::Picture p;
    p.jpeg.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        p.jpeg[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    }
    p.thumbnail = Bytes(100, 0x03);
    p.date = std::string("01/02/03 04:05") + '\0';
    return p;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!EmulatedUsbCamera::available(why)) {
            GTEST_SKIP() << why;
        }
        directory_ = qvsim::test::useTestSocketDirectory();
        ASSERT_FALSE(directory_.empty());
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // Each case its own camera table, as processes of another login.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        qvtest::useOwnObjectNamespace(std::string(info->test_suite_name()) + "-" + info->name());
    }

    void TearDown() override {
        stop();
        // Bridges that ended during the test were adopted by us: reap them.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::unsetenv("QVWIN32_OBJECT_NAMESPACE");
    }

    void start(DeviceShape shape = cameraShape(), std::vector<qvsim::Picture> pictures = {},
               bool pace = false) {
        qvsim::SimulatorOptions options;
        options.pictures = std::move(pictures);
        options.paceFullSpeed = pace;
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        camera_ = std::make_unique<EmulatedUsbCamera>(std::move(shape), simulator_->portName());
    }

    // Waits for the bridge to leave (nobody may use the camera any more),
    // then takes camera and simulator away.
    void stop() {
        if (simulator_ != nullptr && !expectViolations_) {
            for (const auto& line : simulator_->violationLog()) {
                ADD_FAILURE() << "simulator: " << line;
            }
        }
        if (camera_ != nullptr) {
            const pid_t pid = bridgePid();
            if (pid > 0) {
                EXPECT_TRUE(bridgeEnded(pid, 10s)) << "bridge " << pid << " still running";
            }
        }
        camera_.reset();
        simulator_.reset();
    }

    std::string port() const { return camera_->portName(); }

    std::string lockPath() const {
        const DeviceShape& shape = camera_->shape();
        return directory_ + "/" + usbscan::bridge::lockName(shape.bus, shape.address);
    }
    std::string socketPath() const {
        const DeviceShape& shape = camera_->shape();
        return directory_ + "/" + usbscan::bridge::socketName(shape.bus, shape.address);
    }

    // The process serving the camera (from its lock file), 0 when none.
    pid_t bridgePid() const {
        std::ifstream lock(lockPath());
        long pid = 0;
        lock >> pid;
        return static_cast<pid_t>(pid);
    }

    // Waits for the bridge to end; its exit status goes to *status.
    bool bridgeEnded(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr) {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            int raw = 0;
            const pid_t reaped = ::waitpid(pid, &raw, WNOHANG);
            if (reaped == pid || (reaped < 0 && ::kill(pid, 0) != 0)) {
                if (status != nullptr) {
                    *status = reaped == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                }
                return true;
            }
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

    // Reaps the processes we adopted that have ended; the pids of those
    // still there (we are their subreaper, so no bridge escapes this).
    static std::vector<pid_t> processesLeft() {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::vector<pid_t> left;
        DIR* proc = ::opendir("/proc");
        while (const dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string text;
            std::getline(stat, text);
            // "pid (name) state ppid ...": the name may hold anything but
            // ends at the last parenthesis.
            const auto close = text.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            char state = 0;
            long parent = 0;
            if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
                parent == ::getpid()) {
                left.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
            }
        }
        if (proc != nullptr) {
            ::closedir(proc);
        }
        return left;
    }

    // Files of this case's named-object namespace in /dev/shm.
    static std::vector<std::string> sharedObjectsLeft() {
        DWORD error = ERROR_SUCCESS;
        const std::string probe = win32::NamedObjectSpace::sharedMemoryName("probe", error);
        const std::string prefix = probe.substr(1, probe.find('.'));  // "qvwin32@SPACE."
        std::vector<std::string> left;
        DIR* shm = ::opendir("/dev/shm");
        while (const dirent* entry = shm != nullptr ? ::readdir(shm) : nullptr) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) {
                left.emplace_back(entry->d_name);
            }
        }
        if (shm != nullptr) {
            ::closedir(shm);
        }
        return left;
    }

    // Once the camera is gone and every process of the test has ended:
    // no bridge, no socket or lock file, no process and no shared object
    // is left.
    void expectNothingLeft() {
        EXPECT_FALSE(exists(socketPath()));
        EXPECT_FALSE(exists(lockPath()));
        std::vector<pid_t> processes;
        EXPECT_TRUE(eventually([&] { return (processes = processesLeft()).empty(); }, 10s))
            << processes.size() << " processes left, the first " << processes.front();
        EXPECT_EQ(sharedObjectsLeft(), std::vector<std::string>{});
    }

    std::string directory_;
    bool expectViolations_ = false;  // a fault the camera notices is part of the test
    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    std::unique_ptr<EmulatedUsbCamera> camera_;
};

}  // namespace usbemu::test
