// qvcam mount against a camera that stalls part way through one picture: the
// read of that picture fails, the mount stays, and the next read works even
// when the camera refuses the first question put to it after the stall.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

using namespace std::chrono_literals;

// A shell command line's exit code (-1 when it did not exit by itself).
int shell(const std::string& command) {
    const int status = std::system(("timeout -k 5 120 sh -c " + quoted(command)).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool mounted(const fs::path& dir) {
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string point;
        fields >> device >> point;
        if (point == dir.string()) {
            return true;
        }
    }
    return false;
}

class QvcamMountStallTest : public QvcamTest {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "/dev/fuse is missing: the mount cannot be tried here";
        }
        QvcamTest::SetUp();
        mnt_ = dir_ / "camera";
        fs::create_directory(mnt_);
    }
    void TearDown() override {
        if (!mnt_.empty() && mounted(mnt_)) {
            shell("fusermount3 -u -z " + quoted(mnt_.string()));
        }
        QvcamTest::TearDown();
    }

    fs::path file(std::size_t number) const { return mnt_ / (itemName(number) + ".jpg"); }
    // The picture read through the mount into the scratch folder: cat's
    // exit code.
    int copy(std::size_t number) const {
        return shell("cat " + quoted(file(number).string()) + " > " +
                     quoted((dir_ / ("copy" + std::to_string(number))).string()) + " 2>/dev/null");
    }
    Bytes copied(std::size_t number) const {
        return readFile(dir_ / ("copy" + std::to_string(number)));
    }

    fs::path mnt_;
};

TEST_F(QvcamMountStallTest, AStalledReadFailsAndTheNextReadWorks) {
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(noisePicture(200000 + static_cast<std::size_t>(i)));
    }
    pictures[1].hostility.stallAfter = 50000;
    pictures[1].hostility.stallMillis = 5000;
    startCamera(pictures);
    const Outcome mount = run({"mount", mnt_.string()});
    ASSERT_EQ(mount.exitCode, 0) << mount.err;
    // The thumbnails are made in the background first; then only reads
    // reach the camera.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return camera().commandCount(qvsim::kThumbnail) >= pictures.size(); }, 30s));
    ASSERT_EQ(shell("cat " + quoted((mnt_ / "index.html").string()) + " > /dev/null"), 0);

    auto stalled = std::async(std::launch::async, [&] { return copy(2); });
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return camera().commandCount(qvsim::kPicture) >= 1; }, 30s));
    // The first question after the stall is refused; picture 3's read waits
    // behind the stalled one.
    camera().refuseNext();
    auto next = std::async(std::launch::async, [&] { return copy(3); });
    EXPECT_NE(stalled.get(), 0) << "the stalled picture read whole";
    EXPECT_EQ(next.get(), 0);
    EXPECT_EQ(copied(3), pictures[2].jpeg);
    // Still mounted, and every other picture reads as on the camera.
    ASSERT_TRUE(mounted(mnt_));
    for (const std::size_t n : {1u, 4u}) {
        EXPECT_EQ(copy(n), 0) << n;
        EXPECT_EQ(copied(n), pictures[n - 1].jpeg) << n;
    }
}

}  // namespace
}  // namespace qvcamtest
