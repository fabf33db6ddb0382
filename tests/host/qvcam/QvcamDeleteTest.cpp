// qvcam delete: named and all pictures, protected pictures reported by name
// and left on the camera.
#include <gtest/gtest.h>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

class QvcamDeleteTest : public QvcamTest {
protected:
    // The sizes of the pictures left on the camera, which tell them apart.
    std::vector<std::size_t> sizesLeft() {
        std::vector<std::size_t> sizes;
        for (const qvsim::Picture& picture : camera().pictures()) {
            sizes.push_back(picture.jpeg.size());
        }
        return sizes;
    }
};

TEST_F(QvcamDeleteTest, NamedPicturesGoAndTheOthersStay) {
    startCamera({noisePicture(1000), noisePicture(2000), noisePicture(3000)});
    const Outcome run = this->run({"delete", "IMG00002"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "deleted IMG00002\n");
    EXPECT_EQ(sizesLeft(), (std::vector<std::size_t>{1000, 3000}));

    const Outcome unknown = this->run({"delete", "IMG00009"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "qvcam: no picture named 'IMG00009' on the camera\n");
    EXPECT_EQ(sizesLeft().size(), 2u);
}

TEST_F(QvcamDeleteTest, SeveralNamedPicturesAreTheOnesDeleted) {
    startCamera({noisePicture(1000), noisePicture(2000), noisePicture(3000), noisePicture(4000),
                 noisePicture(5000)});
    const Outcome run = this->run({"delete", "IMG00001", "IMG00003", "IMG00004"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(sizesLeft(), (std::vector<std::size_t>{2000, 5000}));
}

TEST_F(QvcamDeleteTest, ProtectedPicturesAreReportedByNameAndLeft) {
    std::vector<qvsim::Picture> pictures = {noisePicture(1000), noisePicture(2000),
                                            noisePicture(3000), noisePicture(4000)};
    pictures[1].writeProtected = true;
    pictures[3].writeProtected = true;
    startCamera(pictures);
    // Standard input is not a terminal: --all deletes without asking.
    const Outcome run = this->run({"delete", "--all"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // From the last to the first: the camera moves later pictures down.
    EXPECT_EQ(run.out, "deleted IMG00003\ndeleted IMG00001\n");
    EXPECT_EQ(withoutSummary(run.err),
              "qvcam: IMG00004: protected, left on the camera\n"
              "qvcam: IMG00002: protected, left on the camera\n");
    EXPECT_EQ(sizesLeft(), (std::vector<std::size_t>{2000, 4000}));
    EXPECT_EQ(camera().commandCount(qvsim::kDelete), 2u);  // refused before a delete is sent

    const Outcome only = this->run({"delete", "IMG00002", "--yes"});
    EXPECT_EQ(only.exitCode, 1);
    EXPECT_EQ(withoutSummary(only.err), "qvcam: IMG00002: protected, left on the camera\n");
    EXPECT_EQ(camera().violations(), 0u);
}

TEST_F(QvcamDeleteTest, ACameraThatStopsAnsweringEndsTheDeletesOnce) {
    std::vector<qvsim::Picture> pictures;
    for (std::size_t i = 0; i < 8; ++i) {
        pictures.push_back(noisePicture(1000 + i));
    }
    // The frames of a run that deletes one picture and of one that deletes
    // two tell what a run needs besides its deletes, and what one delete
    // needs.
    const auto framesOf = [&](std::vector<std::string> arguments) {
        startCamera(pictures);
        EXPECT_EQ(run(arguments).exitCode, 0);
        return camera().receivedFrames().size();
    };
    const std::size_t one = framesOf({"delete", "IMG00008"});
    const std::size_t two = framesOf({"delete", "IMG00007", "IMG00008"});
    ASSERT_GT(two, one);
    const std::size_t perDelete = two - one;
    // The camera stops answering part way through the third delete.
    startCamera(pictures);
    camera().goSilentAfter(static_cast<std::uint32_t>(one + perDelete + perDelete / 2));
    const auto started = std::chrono::steady_clock::now();
    const Outcome all = run({"delete", "--all"});
    const std::size_t deleted = pictures.size() - camera().pictureCount();
    EXPECT_EQ(all.exitCode, 3) << all.err;
    EXPECT_GE(deleted, 1u);
    EXPECT_LT(deleted, pictures.size());
    EXPECT_EQ(withoutSummary(all.err), "qvcam: the camera went away after " +
                                           std::to_string(deleted) +
                                           " of 8 pictures: it stopped answering (0x80004005)\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace qvcamtest
