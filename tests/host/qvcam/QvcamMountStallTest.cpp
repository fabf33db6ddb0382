// qvcam mount against cameras that stall, fall silent and restart: a long
// stall fails that read and the next read works even when the camera refuses
// the first question after it; a short one fails nothing; a silent camera
// fails reads at once until it answers again; a restarted one is found again.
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
#include "tests/host/qvcam/QvcamMountFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

using namespace std::chrono_literals;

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
                     quoted((dir_ / ("copy" + std::to_string(number))).string()) + " 2>/dev/null")
            .status;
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
    ASSERT_EQ(shell("cat " + quoted((mnt_ / "index.html").string()) + " > /dev/null").status, 0);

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

TEST_F(QvcamMountStallTest, AThreeSecondStallDoesNotFailTheReadInProgress) {
    std::vector<qvsim::Picture> pictures = {noisePicture(200000), noisePicture(200001)};
    pictures[0].hostility.stallAfter = 50000;
    pictures[0].hostility.stallMillis = 3000;
    startCamera(pictures);
    ASSERT_EQ(run({"mount", mnt_.string()}).exitCode, 0);
    EXPECT_EQ(copy(1), 0);
    EXPECT_EQ(copied(1), pictures[0].jpeg);
    EXPECT_EQ(copy(2), 0);
    EXPECT_EQ(copied(2), pictures[1].jpeg);
}

TEST_F(QvcamMountStallTest, ReadsResumeWithoutARemountAfterTheCameraRestarts) {
    startCamera({noisePicture(100000), noisePicture(100001), noisePicture(100002)});
    ASSERT_EQ(run({"mount", mnt_.string()}).exitCode, 0);
    ASSERT_EQ(copy(1), 0);
    restartCamera();
    // The first reads may fail while the mount finds the camera again;
    // within a few seconds every picture reads as on the camera.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(qvtest::waitUntil([&] { return copy(2) == 0; }, 20s))
        << "the folder never came back";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(copied(2), pictures_[1].jpeg);
    EXPECT_EQ(copy(3), 0);
    EXPECT_EQ(copied(3), pictures_[2].jpeg);
    EXPECT_TRUE(mounted(mnt_));
}

TEST_F(QvcamMountStallTest, ACameraSilentDuringTheListingEndsTheMountWithinItsBound) {
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(noisePicture(20000 + static_cast<std::size_t>(i)));
    }
    // The camera answers the first questions of the connection, or of the
    // pictures' descriptions, then nothing.
    for (const std::uint32_t answered : {4u, 12u}) {
        SCOPED_TRACE(answered);
        startCamera(pictures);
        camera().goSilentAfter(answered);
        const auto start = std::chrono::steady_clock::now();
        const Outcome mount = run({"mount", mnt_.string()});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 15s);
        // A clear line and no mount, or the folder of what was listed.
        if (mount.exitCode != 0) {
            EXPECT_EQ(mount.exitCode, 1);
            EXPECT_TRUE(mount.err.find("stopped answering") != std::string::npos ||
                        mount.err.find("does not answer") != std::string::npos)
                << mount.err;
            EXPECT_FALSE(mounted(mnt_));
        } else {
            EXPECT_TRUE(mounted(mnt_));
            EXPECT_EQ(shell("ls " + quoted(mnt_.string()) + " > /dev/null").status, 0);
            shell("fusermount3 -u -z " + quoted(mnt_.string()));
        }
    }
}

TEST_F(QvcamMountStallTest, ASilentCamerasLaterReadsFailAtOnceAndRecover) {
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(noisePicture(30000 + static_cast<std::size_t>(i)));
    }
    startCamera(pictures);
    ASSERT_EQ(run({"mount", mnt_.string()}).exitCode, 0);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return camera().commandCount(qvsim::kThumbnail) >= pictures.size(); }, 30s));
    ASSERT_EQ(copy(1), 0);
    camera().goSilent();
    EXPECT_NE(copy(2), 0) << "a silent camera's picture read";
    // Known silent now: each other read fails at once.
    const auto start = std::chrono::steady_clock::now();
    for (const std::size_t n : {3u, 4u, 5u}) {
        EXPECT_NE(copy(n), 0) << n;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the reads waited for the camera";
    EXPECT_EQ(copy(1), 0) << "a cached picture stays readable";
    camera().goSilent(false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return copy(6) == 0; }, 20s)) << "never recovered";
    EXPECT_EQ(copied(6), pictures[5].jpeg);
    EXPECT_EQ(copy(2), 0);
    EXPECT_EQ(copied(2), pictures[1].jpeg);
}

TEST_F(QvcamMountStallTest, PicturesDeletedElsewhereLeaveTheFolderAndTheOthersFollowTheirNames) {
    startCamera(
        {noisePicture(40000), noisePicture(40001), noisePicture(40002), noisePicture(40003)});
    ASSERT_EQ(run({"mount", mnt_.string()}).exitCode, 0);
    ASSERT_EQ(copy(1), 0);
    // Another program deletes the second picture: the camera renumbers.
    const Outcome removed = run({"delete", itemName(2), "-q"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    // Each name still reads its own picture, found by what it is.
    for (const std::size_t n : {3u, 4u}) {
        EXPECT_EQ(copy(n), 0) << n;
        EXPECT_EQ(copied(n), pictures_[n - 1].jpeg) << n;
    }
    // Within the relisting bound (10 s after the last listing) a listing
    // drops the deleted picture.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            shell("ls " + quoted(mnt_.string()) + " > /dev/null");
            return !fs::exists(file(2));
        },
        25s))
        << "a picture deleted elsewhere stays in the folder";
    EXPECT_TRUE(fs::exists(file(1)));
    EXPECT_EQ(copy(4), 0);
    EXPECT_EQ(copied(4), pictures_[3].jpeg);
}

}  // namespace
}  // namespace qvcamtest
