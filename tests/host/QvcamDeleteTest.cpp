// qvcam delete: named and all pictures, protected pictures reported by name
// and left on the camera.
#include <gtest/gtest.h>

#include "tests/host/QvcamFixture.h"

namespace qvcamtest {
namespace {

constexpr std::uint8_t kDeleteCommand = 0xB1;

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
    EXPECT_EQ(run.err,
              "qvcam: IMG00004: protected, left on the camera\n"
              "qvcam: IMG00002: protected, left on the camera\n");
    EXPECT_EQ(sizesLeft(), (std::vector<std::size_t>{2000, 4000}));
    EXPECT_EQ(camera().commandCount(kDeleteCommand), 2u);  // refused before a delete is sent

    const Outcome only = this->run({"delete", "IMG00002", "--yes"});
    EXPECT_EQ(only.exitCode, 1);
    EXPECT_EQ(only.err, "qvcam: IMG00002: protected, left on the camera\n");
    EXPECT_EQ(camera().violations(), 0u);
}

}  // namespace
}  // namespace qvcamtest
