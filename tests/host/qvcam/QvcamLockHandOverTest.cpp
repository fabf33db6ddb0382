// Two programs on one camera: one downloads a long batch of pictures, paced,
// while another reads a picture through the mounted camera folder, or asks
// for the camera's info. The camera lock goes to the program that waits when
// the exchange in progress ends, and a listing keeps it across its own
// exchanges, so the other program waits for a picture's transfer now and
// then, not for the batch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/host/qvcam/QvcamMountFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole file, read as a program reads it, and how long that took.
Bytes timedRead(const fs::path& file, Clock::duration& took) {
    const auto start = Clock::now();
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    took = Clock::now() - start;
    return bytes;
}

long long milliseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class QvcamLockHandOverTest : public QvcamTest {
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
            EXPECT_EQ(run({"unmount", mnt_.string()}).exitCode, 0);
            EXPECT_TRUE(qvtest::waitUntil([this] { return !mounted(mnt_); }, 20s));
        }
        QvcamTest::TearDown();
    }

    fs::path mnt_;
};

TEST_F(QvcamLockHandOverTest, AReaderBesideABatchWaitsForOnePictureNotForTheBatch) {
    // Twelve pictures of 60 kB at 100 kB/s: 0.6 s each, 7 s for the batch.
    constexpr std::size_t kPictures = 12;
    constexpr auto kPictureTime = 600ms;
    std::vector<qvsim::Picture> pictures;
    for (std::size_t i = 0; i < kPictures; ++i) {
        pictures.push_back(noisePicture(60000 + i));
    }
    startCamera(pictures);
    qvsim::PictureHostility paced;
    paced.trickle = 100000;
    for (std::size_t i = 0; i < kPictures; ++i) {
        ASSERT_TRUE(camera().setHostility(i, paced));
    }
    // The mount lists the camera (and fetches the thumbnails) before the
    // batch begins; a read of a picture is then one turn of the camera lock.
    const Outcome mount = run({"mount", mnt_.string()});
    ASSERT_EQ(mount.exitCode, 0) << mount.err;
    ASSERT_TRUE(mounted(mnt_));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return camera().commandCount(qvsim::kThumbnail) >= kPictures; }, 30s));
    Clock::duration alone{};
    ASSERT_EQ(timedRead(mnt_ / (itemName(1) + ".jpg"), alone), pictures[0].jpeg);

    const fs::path out = dir_ / "out";
    QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fs::exists(out / (itemName(2) + ".jpg")); }, 30s));
    Clock::duration beside{};
    const Bytes read = timedRead(mnt_ / (itemName(kPictures) + ".jpg"), beside);
    const bool batchStillRunning = !fs::exists(out / (itemName(kPictures) + ".jpg"));
    const Outcome fetched = get.wait();

    EXPECT_TRUE(read == pictures[kPictures - 1].jpeg);
    EXPECT_TRUE(batchStillRunning) << "the read ended only with the batch";
    // The picture in progress, then the reader's own: the bound leaves room
    // for a loaded machine, far below the 5 s and more left of the batch.
    EXPECT_LT(beside, alone + kPictureTime + 1500ms)
        << "alone " << milliseconds(alone) << " ms, beside the batch " << milliseconds(beside)
        << " ms";
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
    for (std::size_t n = 1; n <= kPictures; ++n) {
        EXPECT_TRUE(readFile(out / (itemName(n) + ".jpg")) == pictures[n - 1].jpeg) << n;
    }
}

using QvcamInfoBesideABatchTest = QvcamTest;

TEST_F(QvcamInfoBesideABatchTest, InfoWaitsForAPictureAtATimeNotForTheBatch) {
    // Ten pictures of 60 kB at 100 kB/s: 0.6 s each, 6 s for the batch.
    constexpr std::size_t kPictures = 10;
    constexpr auto kPictureTime = 600ms;
    std::vector<qvsim::Picture> pictures;
    for (std::size_t i = 0; i < kPictures; ++i) {
        pictures.push_back(noisePicture(60000 + i));
    }
    startCamera(pictures);
    qvsim::PictureHostility paced;
    paced.trickle = 100000;
    for (std::size_t i = 0; i < kPictures; ++i) {
        ASSERT_TRUE(camera().setHostility(i, paced));
    }
    const Outcome alone = run({"info"});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;

    const fs::path out = dir_ / "out";
    QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fs::exists(out / (itemName(1) + ".jpg")); }, 30s));
    const Outcome beside = run({"info"});
    const bool batchStillRunning = !fs::exists(out / (itemName(kPictures) + ".jpg"));
    const Outcome fetched = get.wait();

    ASSERT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(beside.out, alone.out);
    EXPECT_TRUE(batchStillRunning) << "info ended only with the batch";
    // info takes the camera four times (the session, the property tables,
    // the listing, the root's properties); each waits at most for the
    // picture in progress. The bound leaves room for a loaded machine, far
    // below the batch's 6 s.
    EXPECT_LT(beside.elapsed, alone.elapsed + 4 * kPictureTime + 1500ms)
        << "alone " << alone.elapsed.count() << " ms, beside the batch " << beside.elapsed.count()
        << " ms";
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
    for (std::size_t n = 1; n <= kPictures; ++n) {
        EXPECT_TRUE(readFile(out / (itemName(n) + ".jpg")) == pictures[n - 1].jpeg) << n;
    }
}

}  // namespace
}  // namespace qvcamtest
