// Several applications on one camera at once: two processes with a WIA
// session each browse it over and over while this one fetches pictures
// through a PtpCamera of its own. The camera never sees two exchanges
// interleave, and every picture arrives byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "camera/PtpCamera.h"
#include "platform/win32/memory.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/camera/CameraFixture.h"
#include "tests/protocol/CameraTestSupport.h"

namespace hosttest {
namespace {

class CameraApplications : public qvtest::CameraTableTest {};

TEST_F(CameraApplications, BrowseAndFetchAtOnceWithoutInterleaving) {
    qvsim::SimulatorOptions options;
    options.pictures = qvsim::makeSamplePictures(4);
    for (std::size_t i = 0; i < options.pictures.size(); ++i) {
        options.pictures[i].jpeg.push_back(static_cast<std::uint8_t>(i));  // no two alike
    }
    qvsim::CameraSimulator simulator(std::move(options));
    // Taken from the simulator because the options were moved into it; this copy is what fetched
    // bytes are compared with.
    const auto pictures = simulator.pictures();
    const std::string port = simulator.portName();

    // The fetching application: a camera of its own, its tree built first.
    cameratest::MiniDriverStub miniDriver;
    PtpCamera camera;
    const std::u16string widePort(port.begin(), port.end());
    ASSERT_EQ(camera.stiInitialize(nullptr, nullptr, nullptr, widePort.c_str()), S_OK);
    BSTR rootName = SysAllocString(u"0000\\Root");
    ASSERT_EQ(camera.wiaInitialize(&miniDriver, nullptr, rootName), S_OK);
    SysFreeString(rootName);
    LONG error = 0;
    // The tree is built before the browsers start, and its picture order is taken to match the
    // simulator's, since index i is used for both.
    cameratest::Tree tree(camera.buildImageTree(nullptr, &error));
    ASSERT_EQ(tree.pictures().size(), pictures.size());

    std::vector<std::unique_ptr<qvtest::ChildProcess>> browsers;
    for (int i = 0; i < 2; ++i) {
        // The "8" is the number of rounds each browser is expected to report below.
        browsers.push_back(std::make_unique<qvtest::ChildProcess>(
            QV_CAMERA_APPLICATION, std::vector<std::string>{"browse", port, "8", "4"}));
    }
    std::atomic<bool> browsing{true};
    int fetched = 0;
    int wrong = 0;
    // From here until the join the checks are EXPECT, not ASSERT: an early return would destroy a
    // joinable thread and terminate the process.
    std::thread fetcher([&] {
        // The flag is read only between passes, so a pass once begun fetches all the pictures even
        // after the browsers have finished.
        while (browsing) {
            for (std::size_t i = 0; i < pictures.size(); ++i) {
                BYTE* data = nullptr;
                LONG size = 0;
                const HRESULT hr =
                    camera.getImage(tree.pictures()[i].context, &data, &size, nullptr);
                const auto& expected = pictures[i].jpeg;
                // The order matters: memcmp runs only after the result and the size are known to
                // match, so it never reads a failed or shorter buffer.
                if (hr != S_OK || static_cast<std::size_t>(size) != expected.size() ||
                    std::memcmp(data, expected.data(), expected.size()) != 0) {
                    ++wrong;
                }
                // Each fetched buffer belongs to the caller; LocalFree accepts null, so a failed
                // fetch needs no separate path.
                LocalFree(data);
                ++fetched;
            }
        }
    });
    for (auto& browser : browsers) {
        int rounds = 0;
        for (;;) {
            const std::string line = browser->readLine(std::chrono::seconds(60));
            // An empty line ends the loop too, so a browser that falls silent shows up as a wrong
            // round count instead of looping forever.
            if (line == "done" || line.empty()) {
                break;
            }
            if (line.rfind("round ", 0) == 0) {
                ++rounds;
            } else {
                ADD_FAILURE() << "browser said: " << line;
            }
        }
        EXPECT_EQ(rounds, 8);
        EXPECT_EQ(browser->wait(), 0);
    }
    // Cleared only after both browsers are done, so fetching goes on for as long as they browse.
    browsing = false;
    // The counters are plain ints written by the fetcher; joining first makes reading them below
    // free of a race.
    fetcher.join();

    // Without this, zero wrong pictures would also pass when nothing had been fetched.
    EXPECT_GT(fetched, 0);
    EXPECT_EQ(wrong, 0) << "every picture byte-identical";
    EXPECT_EQ(simulator.violations(), 0u) << "no interleaving, no broken frame";
    for (const std::string& line : simulator.violationLog()) {
        ADD_FAILURE() << line;
    }
    // Browsing and fetching only read, so no delete command may have reached the camera.
    EXPECT_EQ(simulator.commandCount(qvsim::kDelete), 0u);
}

}  // namespace
}  // namespace hosttest
