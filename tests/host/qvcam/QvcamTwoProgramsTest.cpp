// Two programs on one camera: while `get --all` runs, another program
// deletes a picture, and the camera moves every later picture down. Each
// file saved must hold the picture its name was listed for; the pictures
// whose place changed fail with one line each.
#include <gtest/gtest.h>

#include <thread>

#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

class QvcamTwoProgramsTest : public QvcamTest {};

TEST_F(QvcamTwoProgramsTest, ADeleteByAnotherProgramNeverSavesAPictureUnderAnotherName) {
    // A burst: pictures of one size taken in one minute, told apart only by
    // their bytes (and by the camera's count).
    std::vector<qvsim::Picture> burst;
    // A quarter of a second each at full speed: the other program's delete
    // (driver load, tree) lands well before the last one.
    for (int i = 0; i < 16; ++i) {
        qvsim::Picture picture = noisePicture(300000 + i, "07/12/01 21:39");
        picture.jpeg.resize(300000);
        burst.push_back(picture);
    }
    startCamera(burst, true);
    const fs::path out = dir_ / "out";
    QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fs::exists(out / "IMG00002.jpg"); },
                                  std::chrono::seconds(30)));
    const Outcome remove = run({"delete", "IMG00001"});
    EXPECT_EQ(remove.exitCode, 0) << remove.err;
    const Outcome fetched = get.wait();
    EXPECT_EQ(fetched.exitCode, 3) << fetched.err;

    std::size_t saved = 0;
    for (std::size_t n = 1; n <= burst.size(); ++n) {
        const fs::path file = out / (itemName(n) + ".jpg");
        if (fs::exists(file)) {
            ++saved;
            EXPECT_TRUE(readFile(file) == burst[n - 1].jpeg) << file << " holds another picture";
        } else {
            EXPECT_NE(fetched.err.find("qvcam: " + itemName(n) +
                                       ": the camera's pictures changed since they were "
                                       "listed; list again\n"),
                      std::string::npos)
                << fetched.err;
        }
    }
    EXPECT_GE(saved, 2u);
    EXPECT_LT(saved, burst.size());
    EXPECT_EQ(namesIn(out).size(), saved);  // no partial file left
    EXPECT_EQ(camera().pictureCount(), burst.size() - 1);
}

}  // namespace
}  // namespace qvcamtest
