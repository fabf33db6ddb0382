// A camera that behaves as a USB device keeps the bytes of a transfer its
// reader gave up until somebody reads them, whichever program that is. A
// qvcam stopped part way through a picture (SIGINT) or killed there
// (SIGKILL) leaves the camera to the next program, which downloads every
// picture byte for byte at once.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

using std::chrono::seconds;

class QvcamWireInStepTest : public QvcamTest {};

TEST_F(QvcamWireInStepTest, TheNextProgramDownloadsEveryPictureAfterOneStoppedOrKilledPartWay) {
    const struct {
        int signal;
        const char* what;
    } cases[] = {{SIGINT, "stopped by SIGINT"}, {SIGKILL, "killed"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            // About a second and a half each at USB full speed: the camera
            // still owes most of a picture when the first program stops.
            startCamera({noisePicture(1800000), noisePicture(1800001, "07/12/01 21:40"),
                         noisePicture(1800002, "07/12/01 21:41")},
                        true);
            const fs::path first = dir_ / ("first" + std::to_string(++round));
            QvcamProcess get(launch({"get", "--all", "-o", first.string()}));
            // Well into a picture: most of it still on the camera.
            ASSERT_TRUE(qvtest::waitUntil(
                [&] {
                    return camera().commandCount(qvsim::kPicture) >= 1 &&
                           camera().bulkBytesPending() > 1000000;
                },
                seconds(30)))
                << "no picture under way";
            get.signal(c.signal);
            const Outcome stopped = get.wait();
            if (c.signal == SIGKILL) {
                EXPECT_EQ(stopped.signal, SIGKILL);
                EXPECT_GT(camera().bulkBytesPending(), 0u) << "nothing left on the camera";
            } else {
                EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
            }

            const fs::path next = dir_ / ("next" + std::to_string(round));
            const auto begun = std::chrono::steady_clock::now();
            const Outcome all = run({"get", "--all", "-o", next.string()});
            const auto took = std::chrono::steady_clock::now() - begun;
            ASSERT_EQ(all.exitCode, 0) << all.err;
            EXPECT_EQ(namesIn(next),
                      (std::vector<std::string>{"IMG00001.jpg", "IMG00002.jpg", "IMG00003.jpg"}));
            for (std::size_t n = 1; n <= 3; ++n) {
                EXPECT_EQ(readFile(next / (itemName(n) + ".jpg")), pictures_[n - 1].jpeg) << n;
            }
            // The three pictures take 4.5 s at full speed, what the first
            // program left at most 1.5 s more: no wait for a time-out.
            EXPECT_LT(took, seconds(12));
            EXPECT_EQ(camera().bulkBytesPending(), 0u);
            EXPECT_EQ(camera().violations(), 0u)
                << ::testing::PrintToString(camera().violationLog());
        }();
    }
}

}  // namespace
}  // namespace qvcamtest
