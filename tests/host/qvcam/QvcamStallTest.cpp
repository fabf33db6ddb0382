// qvcam against a camera that pauses part way through one picture and then
// sends the rest: a stall is not an unplug. The picture fails alone, every
// other picture comes byte for byte, and the run ends early only for a camera
// that is really gone. The camera is qvcamsim, a process of its own.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/host/qvcam/QvcamsimProcess.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

using namespace std::chrono_literals;

const std::vector<qvsim::Picture>& eightSamples() {
    static const std::vector<qvsim::Picture> pictures = qvsim::makeSamplePictures(8);
    return pictures;
}

bool hiddenFileIn(const fs::path& dir) {
    for (const std::string& name : namesIn(dir)) {
        if (name[0] == '.' && name != ".qvcam-fetched") {
            return true;
        }
    }
    return false;
}

class QvcamStallTest : public QvcamTest {};

// Picture 4 pauses 5 s after 100 kB, longer than the driver waits for a
// byte: it fails, the camera falls quiet and answers again, and pictures 5
// to 8 come. qvcam does not try the stalled picture again: the camera stalls
// it every time.
TEST_F(QvcamStallTest, AStalledPictureFailsAloneAndTheRunGoesOn) {
    ASSERT_GT(eightSamples()[3].jpeg.size(), 100000u);
    QvcamsimProcess sim({"--pictures", "8", "--stall", "4:100000:5000"});
    ASSERT_FALSE(sim.port().empty());
    const fs::path out = dir_ / "out";
    const Outcome run =
        runQvcam(launch({"get", "--all", "-o", out.string(), "--port", sim.port()}));
    EXPECT_EQ(run.exitCode, 3) << run.err;
    for (std::size_t n = 1; n <= 8; ++n) {
        const fs::path file = out / (itemName(n) + ".jpg");
        if (n == 4) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(readFile(file), eightSamples()[n - 1].jpeg) << file;
        }
    }
    EXPECT_FALSE(hiddenFileIn(out)) << "a partial file left";
    EXPECT_EQ(withoutSummary(run.err),
              "qvcam: IMG00004: the transfer failed: the driver reports a failure (0x80004005)\n");
    EXPECT_NE(summaryOf(run.err).find("get: 7 done, 0 skipped, 1 failed"), std::string::npos)
        << run.err;
}

// A camera still busy with the stalled picture refuses the first question
// put to it after the failure: it is asked again once quiet, and answers.
TEST_F(QvcamStallTest, AQuestionRefusedWhileTheCameraFinishesIsAskedAgain) {
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(noisePicture(200000 + static_cast<std::size_t>(i)));
    }
    pictures[2].hostility.stallAfter = 50000;
    pictures[2].hostility.stallMillis = 5000;
    startCamera(pictures);
    const fs::path out = dir_ / "out";
    QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
    // The driver sends nothing while it waits for picture 3's bytes: the
    // next command is the first question after the failure.
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return camera().commandCount(qvsim::kPicture) >= 3; }, 60s));
    camera().refuseNext();
    const Outcome run = get.wait();
    EXPECT_EQ(run.exitCode, 3) << run.err;
    for (std::size_t n = 1; n <= pictures.size(); ++n) {
        const fs::path file = out / (itemName(n) + ".jpg");
        if (n == 3) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(readFile(file), pictures[n - 1].jpeg) << file;
        }
    }
    EXPECT_EQ(withoutSummary(run.err),
              "qvcam: IMG00003: the transfer failed: the driver reports a failure (0x80004005)\n");
}

// The camera pulled out while it stalls: the run ends at once with one line,
// the pictures before it whole.
TEST_F(QvcamStallTest, ACameraPulledOutDuringAStallEndsTheRun) {
    QvcamsimProcess sim({"--pictures", "8", "--stall", "4:100000:20000"});
    ASSERT_FALSE(sim.port().empty());
    const fs::path out = dir_ / "out";
    QvcamProcess get(launch({"get", "--all", "-o", out.string(), "--port", sim.port()}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fs::exists(out / "IMG00003.jpg"); }, 60s));
    std::this_thread::sleep_for(500ms);  // into picture 4's pause
    sim.stop(SIGKILL);
    const auto pulled = std::chrono::steady_clock::now();
    const Outcome run = get.wait();
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(withoutSummary(run.err),
              "qvcam: the camera went away after 3 of 8 pictures: it was unplugged (0x80210005)\n");
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(readFile(out / (itemName(n) + ".jpg")), eightSamples()[n - 1].jpeg) << n;
    }
    EXPECT_FALSE(hiddenFileIn(out)) << "a partial file left";
    EXPECT_LT(std::chrono::steady_clock::now() - pulled, 15s);
}

}  // namespace
}  // namespace qvcamtest
