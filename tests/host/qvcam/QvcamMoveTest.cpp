// get --delete: a picture's copy on the camera goes only once its file is on
// the disk, the last first, and a move that deletes nothing is no failure.
#include <gtest/gtest.h>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

// The tests tell pictures apart by JPEG size alone: six() gives each picture its own size, and
// sizesLeft() reads back what the camera still holds, in the camera's order.
class QvcamMoveTest : public QvcamTest {
protected:
    // Sizes run 2000, 2100 and so on up to 2500, so index i belongs to size 2000 + 100 * i.
    std::vector<qvsim::Picture> six() const {
        std::vector<qvsim::Picture> pictures;
        for (std::size_t i = 0; i < 6; ++i) {
            pictures.push_back(noisePicture(2000 + 100 * i));
        }
        return pictures;
    }
    std::vector<std::size_t> sizesLeft() {
        std::vector<std::size_t> sizes;
        for (const qvsim::Picture& picture : camera().pictures()) {
            sizes.push_back(picture.jpeg.size());
        }
        return sizes;
    }
};

TEST_F(QvcamMoveTest, NothingIsDeletedWhoseFileOrFolderCannotBeFlushed) {
    for (const char* refused : {"file", "folder"}) {
        SCOPED_TRACE(refused);
        startCamera({noisePicture(1000), noisePicture(2000)});
        Launch move = launch({"get", "--all", "--delete", "-o", (dir_ / refused).string()});
        // Set in the launch's environment, so the preloaded library reaches the tool's process and
        // not the test runner.
        move.environment["LD_PRELOAD"] = FSYNC_REFUSAL_PATH;
        move.environment["QV_REFUSE_FSYNC"] = refused;
        const Outcome run = runQvcam(move);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("cannot flush to the disk"), std::string::npos) << run.err;
        EXPECT_EQ(camera().pictureCount(), 2u);
        EXPECT_EQ(camera().commandCount(qvsim::kDelete), 0u);
    }
}

TEST_F(QvcamMoveTest, ACameraGoneWhileDeletingKeepsTheLowestPositions) {
    // What a run needs besides its deletes, and what six deletes need.
    startCamera(six());
    ASSERT_EQ(run({"get", "--all", "-o", (dir_ / "copy").string()}).exitCode, 0);
    // The frames of a run without deletes are the baseline that the next run's count is measured
    // against.
    const std::size_t copy = camera().receivedFrames().size();
    startCamera(six());
    ASSERT_EQ(run({"get", "--all", "--delete", "-o", (dir_ / "moved").string()}).exitCode, 0);
    // Both runs copy the same six pictures, so the extra frames belong to the deletes. If the
    // counts were 100 and 160, perDelete would be 10.
    const std::size_t perDelete = (camera().receivedFrames().size() - copy) / 6;
    ASSERT_GT(perDelete, 0u);

    // Silent part way through the third delete.
    startCamera(six());
    // Two whole deletes and half of a third: with 100 and 10 the camera falls silent after 125
    // frames.
    camera().goSilentAfter(static_cast<std::uint32_t>(copy + 2 * perDelete + perDelete / 2));
    const fs::path out = dir_ / "out";
    const Outcome run = this->run({"get", "--all", "--delete", "-o", out.string()});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<std::size_t> left = sizesLeft();
    ASSERT_GT(left.size(), 0u);
    ASSERT_LT(left.size(), 6u);
    // Deleting goes from the last picture to the first, so whatever is left must be an unbroken
    // run from index 0.
    for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(left[i], 2000 + 100 * i) << "the camera keeps the lowest positions";
    }
    // All six files must be complete, also those whose pictures are still on the camera.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(readFile(out / (itemName(i + 1) + ".jpg")), pictures_[i].jpeg) << i;
    }
}

TEST_F(QvcamMoveTest, AMoveThatKeepsEveryPictureEndsPartlyDone) {
    std::vector<qvsim::Picture> pictures = {noisePicture(1000), noisePicture(2000)};
    for (qvsim::Picture& picture : pictures) {
        picture.writeProtected = true;
    }
    startCamera(pictures);
    const Outcome run = this->run({"get", "--all", "--delete", "-o", (dir_ / "out").string()});
    // The files are there; only the deletes did not happen.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // The line break in the expected text proves that the list ends after the second name.
    EXPECT_NE(run.err.find("qvcam: left on the camera: IMG00001, IMG00002\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir_ / "out" / "IMG00002.jpg"), pictures[1].jpeg);
    EXPECT_EQ(camera().pictureCount(), 2u);
}

}  // namespace
}  // namespace qvcamtest
