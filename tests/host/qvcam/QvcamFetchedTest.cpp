// Pictures an earlier run already brought into the folder: a move cut short
// by an unplug deletes them when resumed once their files are shown to hold
// their bytes, and get --skip-existing after the camera renumbered finds
// them under their old names instead of saving copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

class QvcamFetchedTest : public QvcamTest {};

std::vector<qvsim::Picture> morePictures(std::size_t count, std::size_t base) {
    std::vector<qvsim::Picture> pictures;
    for (std::size_t i = 0; i < count; ++i) {
        pictures.push_back(noisePicture(base + 977 * i, "07/12/01 21:3" + std::to_string(i)));
    }
    return pictures;
}

// Every picture in the folder exactly once, byte for byte, and no other file.
void expectEachOnce(const fs::path& out, const std::vector<qvsim::Picture>& pictures) {
    std::vector<Bytes> files;
    for (const std::string& name : namesIn(out)) {
        files.push_back(readFile(out / name));
    }
    EXPECT_EQ(files.size(), pictures.size());
    for (const qvsim::Picture& picture : pictures) {
        EXPECT_EQ(std::count(files.begin(), files.end(), picture.jpeg), 1)
            << picture.jpeg.size() << " bytes";
    }
}

// The complete files: not the hidden ones a run is still writing.
std::size_t filesIn(const fs::path& out) {
    std::error_code error;
    if (!fs::exists(out, error)) {
        return 0;
    }
    const std::vector<std::string> names = namesIn(out);
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [](const std::string& name) { return name[0] != '.'; }));
}

TEST_F(QvcamFetchedTest, AMoveCutShortByAnUnplugEndsWithTheCameraEmptyWhenResumed) {
    const std::vector<qvsim::Picture> pictures = morePictures(6, 30000);
    startCamera(pictures, true);
    const fs::path out = dir_ / "out";
    {
        QvcamProcess move(launch({"get", "--all", "--delete", "-o", out.string()}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (filesIn(out) < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        restartCamera(true);  // unplugged part way: nothing deleted yet
        const Outcome cut = move.wait();
        EXPECT_NE(cut.exitCode, 0) << cut.err;
    }
    ASSERT_EQ(camera().pictureCount(), pictures.size());
    ASSERT_GE(filesIn(out), 2u);

    const Outcome resumed = run({"get", "--new", "--delete", "-o", out.string()});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
    EXPECT_EQ(camera().pictureCount(), 0u) << resumed.out << resumed.err;
    expectEachOnce(out, pictures);
}

TEST_F(QvcamFetchedTest, ARecordedPictureWhoseFileNoLongerHoldsItStaysOnTheCamera) {
    const std::vector<qvsim::Picture> pictures = morePictures(3, 20000);
    startCamera(pictures);
    const fs::path out = dir_ / "out";
    ASSERT_EQ(run({"get", "--all", "-o", out.string()}).exitCode, 0);
    Bytes changed = pictures[1].jpeg;
    changed[changed.size() / 2] ^= 0x40;
    writeFile(out / "IMG00002.jpg", changed);  // edited since, same size

    const Outcome move = run({"get", "--new", "--delete", "-o", out.string()});
    EXPECT_NE(move.exitCode, 0) << move.out << move.err;
    EXPECT_NE(move.err.find("IMG00002"), std::string::npos) << move.err;
    EXPECT_EQ(camera().pictureCount(), 1u);
    EXPECT_EQ(readFile(out / "IMG00002.jpg"), changed);
    EXPECT_EQ(filesIn(out), 3u);
}

TEST_F(QvcamFetchedTest, SkipExistingAfterARenumberingSavesNoCopies) {
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "by the record" : "by the bytes");
        const std::vector<qvsim::Picture> pictures = morePictures(4, 24000);
        startCamera(pictures);
        const fs::path out = dir_ / (withRecord ? "kept" : "bare");
        ASSERT_EQ(run({"get", "--all", "-o", out.string()}).exitCode, 0);
        if (!withRecord) {
            fs::remove(out / ".qvcam-fetched");
        }
        ASSERT_EQ(run({"delete", "2"}).exitCode, 0);  // 3 and 4 move down

        const Outcome again = run({"get", "--all", "--skip-existing", "-o", out.string()});
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        EXPECT_EQ(namesIn(out), (std::vector<std::string>{"IMG00001.jpg", "IMG00002.jpg",
                                                          "IMG00003.jpg", "IMG00004.jpg"}))
            << again.out;
        expectEachOnce(out, pictures);
    }
}

}  // namespace
}  // namespace qvcamtest
