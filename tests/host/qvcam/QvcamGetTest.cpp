// qvcam get against the camera simulator: the files, their bytes and dates,
// the name patterns, --skip-existing, the bitmap conversion read back by
// ImageMagick, and the failures that must leave no partial file.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

// Gives -1 when the file cannot be examined, so a missing file shows up as a wrong date in the
// comparison.
std::time_t modified(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

// Searches subfolders too, which namesIn does not. The folder must exist, since the iterator
// throws otherwise.
bool hasHiddenFile(const fs::path& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' && name != ".qvcam-fetched") {  // get's record is no leftover
            return true;
        }
    }
    return false;
}

// Adds the check most tests here end with. It compares with pictures_, so startCamera must have
// run, and it suits only files named after their picture with the .jpg ending.
class QvcamGetTest : public QvcamTest {
protected:
    // Files and bytes as the camera holds them, under out/<name>.jpg.
    void expectPictures(const fs::path& out, const std::vector<std::size_t>& numbers) {
        for (const std::size_t n : numbers) {
            const fs::path file = out / (itemName(n) + ".jpg");
            // Picture numbers start at 1 and the vector at 0. A missing file reads as empty and so
            // differs from any picture with bytes.
            EXPECT_EQ(readFile(file), pictures_[n - 1].jpeg) << file;
            EXPECT_EQ(modified(file), epochOf(pictures_[n - 1].date)) << file;
        }
    }
};

TEST_F(QvcamGetTest, GetAllWritesTheCamerasBytesWithTheCaptureDates) {
    // The 7-byte picture is far smaller than a real JPEG, which get must not mind, and its date is
    // a leap day that must come out as 1976-02-29.
    startCamera({samples()[0], samples()[1], noisePicture(7, "02/29/76 00:01")});
    // Neither level of this folder exists yet, so get has to create both.
    const fs::path out = dir_ / "new" / "folder";
    const Outcome run = this->run({"get", "--all", "-o", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(withoutSummary(run.err), "");  // not a terminal: no progress bar
    EXPECT_EQ(namesIn(out),
              (std::vector<std::string>{"IMG00001.jpg", "IMG00002.jpg", "IMG00003.jpg"}));
    expectPictures(out, {1, 2, 3});
    // The full text is compared, which also fixes the order: one line for each picture, as the
    // camera numbers them.
    EXPECT_EQ(run.out, "IMG00001 -> " + (out / "IMG00001.jpg").string() + "\nIMG00002 -> " +
                           (out / "IMG00002.jpg").string() + "\nIMG00003 -> " +
                           (out / "IMG00003.jpg").string() + "\n");
    // One picture command for each file: nothing was requested twice.
    EXPECT_EQ(camera().commandCount(qvsim::kPicture), 3u);
    EXPECT_EQ(camera().violations(), 0u);

    // With -q even the summary must be absent, so the raw error text is checked here and not
    // withoutSummary.
    const Outcome quiet = this->run({"get", "--all", "-q", "-o", (dir_ / "quiet").string()});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(namesIn(dir_ / "quiet").size(), 3u);
}

TEST_F(QvcamGetTest, NamesAndPatternsChooseTheFiles) {
    startCamera({noisePicture(1000, "07/12/01 21:39"), noisePicture(2000, "12/31/99 23:59"),
                 noisePicture(3000, "01/02/03 04:05")});
    // Each list of files is in sorted order, because the names found are sorted before the
    // comparison. The second case also shows that selection ignores letter case, accepts an
    // extension and does not depend on the order given.
    const struct {
        std::vector<std::string> selection;
        const char* pattern;
        std::vector<std::string> files;  // relative to the output folder
    } cases[] = {
        {{"IMG00002"}, "%n", {"IMG00002.jpg"}},
        {{"img00003.JPG", "IMG00001"}, "%n", {"IMG00001.jpg", "IMG00003.jpg"}},
        {{"IMG00002", "IMG00002"}, "%n", {"IMG00002.jpg"}},  // named twice, fetched once
        {{"--all"},
         "%Y%m%d-%H%M%S-%n",
         {"19991231-235900-IMG00002.jpg", "20010712-213900-IMG00001.jpg",
          "20030102-040500-IMG00003.jpg"}},
        {{"--all"}, "%Y/%m/%d", {"1999/12/31.jpg", "2001/07/12.jpg", "2003/01/02.jpg"}},
        {{"IMG00001"}, "100%% %n", {"100% IMG00001.jpg"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A fresh folder for each case, so no file of an earlier pattern can collide or be
        // counted.
        const fs::path out = dir_ / ("round" + std::to_string(++round));
        std::vector<std::string> arguments = {"get", "--name", c.pattern, "-o", out.string()};
        arguments.insert(arguments.end(), c.selection.begin(), c.selection.end());
        const Outcome run = this->run(arguments);
        EXPECT_EQ(run.exitCode, 0) << c.pattern << ": " << run.err;
        std::vector<std::string> files;
        // Patterns with slashes create subfolders: "%Y/%m/%d" puts the picture of 12/31/99 at
        // 1999/12/31.jpg, so the search has to be recursive and the names relative to out.
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (entry.is_regular_file() && entry.path().filename() != ".qvcam-fetched") {
                files.push_back(fs::relative(entry.path(), out).string());
            }
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.pattern;
    }
    // round4 is the folder of the fourth case, the date and time pattern; this ties a name to the
    // right picture's bytes.
    EXPECT_EQ(readFile(dir_ / "round4" / "19991231-235900-IMG00002.jpg"), pictures_[1].jpeg);

    // Two pictures that would share a file: refused before anything is fetched.
    const std::uint32_t fetched = camera().commandCount(qvsim::kPicture);
    // %S is the seconds, which the camera's dates lack, so all three pictures would become 00.jpg.
    const Outcome shared = this->run({"get", "--all", "--name", "%S", "-o", (dir_ / "x").string()});
    EXPECT_EQ(shared.exitCode, 2);
    EXPECT_NE(shared.err.find("would both be written to"), std::string::npos) << shared.err;
    // An unchanged count proves that the refusal came before any transfer.
    EXPECT_EQ(camera().commandCount(qvsim::kPicture), fetched);
    EXPECT_EQ(namesIn(dir_ / "x"), std::vector<std::string>{});
}

TEST_F(QvcamGetTest, SkipExistingLeavesCompleteFilesAndFetchesTheRest) {
    startCamera({noisePicture(1000), noisePicture(2000), noisePicture(3000)});
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // The right size and the capture date: left as it is.
    const Bytes sameSize(1000, 0xEE);
    writeFile(out / "IMG00001.jpg", sameSize);
    const std::time_t taken = epochOf(pictures_[0].date);
    // Access and modification time both become the capture date; without this the file would carry
    // the time of writing and not match the picture.
    const timespec times[2] = {{taken, 0}, {taken, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (out / "IMG00001.jpg").c_str(), times, 0), 0);
    // Cut short: not the picture, and not this run's to replace.
    writeFile(out / "IMG00002.jpg", Bytes(1999, 0xEE));
    const Outcome skip =
        run({"get", "--all", "--skip-existing", "--name", "%n", "-o", out.string()});
    // Exit code 3 means that some pictures failed while others did not: here the second fails, the
    // first is skipped and the third saved.
    EXPECT_EQ(skip.exitCode, 3) << skip.err;
    EXPECT_EQ(readFile(out / "IMG00001.jpg"), sameSize);
    EXPECT_EQ(readFile(out / "IMG00002.jpg"), Bytes(1999, 0xEE));
    expectPictures(out, {3});
    EXPECT_NE(skip.out.find("IMG00001 skipped: "), std::string::npos) << skip.out;
    EXPECT_NE(skip.err.find("IMG00002: " + (out / "IMG00002.jpg").string() + " exists"),
              std::string::npos)
        << skip.err;
    // Pictures 2 and 3 were sent. The first was judged by size and date alone, without asking the
    // camera for it.
    EXPECT_EQ(camera().commandCount(qvsim::kPicture), 2u);

    // With --force every file of the pattern's names is fetched and replaced.
    const Outcome again = run({"get", "--all", "--force", "--name", "%n", "-o", out.string()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    expectPictures(out, {1, 2, 3});
    // Two from the run before and three now, so --force fetched the first picture as well.
    EXPECT_EQ(camera().commandCount(qvsim::kPicture), 5u);

    // Files that hold the pictures already are replaced without it.
    const Outcome same = run({"get", "--all", "-o", out.string()});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    expectPictures(out, {1, 2, 3});
}

TEST_F(QvcamGetTest, BmpFilesHoldTheSamePixelsAsDjpegGives) {
    // A 640x480 picture, and a 1280x960 one the driver first announces as
    // 960x1280 (its size estimate).
    startCamera({samples()[0], samples()[1]});
    const fs::path out = dir_ / "bmp";
    const Outcome run = this->run({"get", "--all", "--format", "bmp", "-o", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (std::size_t n = 1; n <= 2; ++n) {
        const fs::path file = out / (itemName(n) + ".bmp");
        int width = 0;
        int height = 0;
        // Width and height stay 0 if the tool fails, which the comparisons below then report.
        const Bytes converted = magickPixels(file, width, height);
        int jpegWidth = 0;
        int jpegHeight = 0;
        const Bytes expected = djpegPixels(pictures_[n - 1].jpeg, jpegWidth, jpegHeight);
        // Two failed conversions would both be empty and compare equal; stopping here keeps that
        // from passing as a match.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(width, jpegWidth) << file;
        EXPECT_EQ(height, jpegHeight) << file;
        // Compared inside EXPECT_TRUE so that a failure names the file instead of printing pixel
        // values.
        EXPECT_TRUE(converted == expected) << file;
        EXPECT_EQ(modified(file), epochOf(pictures_[n - 1].date));
    }

    // --skip-existing knows a complete bitmap of the picture.
    const std::uint32_t fetched = camera().commandCount(qvsim::kPicture);
    const Outcome skip =
        this->run({"get", "--all", "--format", "bmp", "--skip-existing", "-o", out.string()});
    EXPECT_EQ(skip.exitCode, 0) << skip.err;
    EXPECT_EQ(camera().commandCount(qvsim::kPicture), fetched);
}

TEST_F(QvcamGetTest, UnknownNamesAreReportedAndTheOthersFetched) {
    startCamera({noisePicture(1000), noisePicture(2000)});
    const fs::path out = dir_ / "out";
    const Outcome some = run({"get", "IMG00002", "IMG00042", "-o", out.string()});
    // One picture came and one name was unknown, which gives 3; the run further down, where no
    // name matches, gives 1.
    EXPECT_EQ(some.exitCode, 3) << some.err;
    EXPECT_EQ(withoutSummary(some.err), "qvcam: no picture named 'IMG00042' on the camera\n");
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"IMG00002.jpg"});
    const Outcome none = run({"get", "IMG00042", "-o", out.string()});
    EXPECT_EQ(none.exitCode, 1) << none.err;
}

TEST_F(QvcamGetTest, AFileThatCannotBeWrittenWhollyIsRemovedAndReported) {
    // Only the middle picture is larger than the limit set below. The one after it shows that the
    // run goes on after a failed write.
    startCamera({noisePicture(50000), noisePicture(300000), noisePicture(60000)});
    const fs::path out = dir_ / "out";
    Launch limited = launch({"get", "--all", "-o", out.string()});
    // Going past this limit raises SIGXFSZ, which ends a process by default; the message expected
    // below needs the write to return an error instead.
    limited.shellPrefix = "ulimit -f 200;";  // files of at most 200 KiB
    const Outcome run = runQvcam(limited);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("qvcam: IMG00002: " + (out / "IMG00002.jpg").string() +
                           ": cannot write: File too large"),
              std::string::npos)
        << run.err;
    // namesIn lists hidden files as well, so a leftover temporary file would fail this too.
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"IMG00001.jpg", "IMG00003.jpg"}));
    expectPictures(out, {1, 3});
}

TEST_F(QvcamGetTest, ACameraGoingAwayHalfWayLeavesTheFinishedFilesWhole) {
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 4; ++i) {
        // Sizes one byte apart give different noise, so bytes saved under the wrong name would be
        // noticed.
        pictures.push_back(noisePicture(400000 + i));
    }
    // Paced sending makes the transfers last long enough for the test to step in between pictures.
    startCamera(pictures, true);
    const fs::path out = dir_ / "out";
    QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
    // Once the first file is complete, the camera goes away in the middle of
    // the next picture it sends.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fs::exists(out / "IMG00001.jpg"); },
                                  std::chrono::seconds(30)));
    camera().dropDuringBulkNext(100000);
    const Outcome run = get.wait();
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<std::string> files = namesIn(out);
    // The count depends on how far the program got before the drop was set: the first file was
    // already there, and the picture cut off can never be complete, so one to three remain.
    ASSERT_GE(files.size(), 1u);
    ASSERT_LE(files.size(), 3u);
    for (std::size_t n = 1; n <= 4; ++n) {
        const fs::path file = out / (itemName(n) + ".jpg");
        // Files must be complete from the front without gaps: with two saved, pictures 1 and 2
        // match and 3 and 4 do not exist.
        if (n <= files.size()) {
            EXPECT_EQ(readFile(file), pictures_[n - 1].jpeg) << file;
        } else {
            EXPECT_FALSE(fs::exists(file)) << file;
        }
    }
    // One line for the rest, not one per picture left.
    EXPECT_EQ(withoutSummary(run.err), "qvcam: the camera went away after " +
                                           std::to_string(files.size()) +
                                           " of 4 pictures: it was unplugged (0x80210005)\n");
    EXPECT_FALSE(hasHiddenFile(out));
}

// Both programs get the same port and the same namespace from launch, so they compete for one
// camera and have to take turns.
TEST_F(QvcamGetTest, TwoDownloadsAtOnceBothFinishWithoutInterleaving) {
    std::vector<qvsim::Picture> pictures = {samples()[0], samples()[1], samples()[2]};
    pictures.push_back(noisePicture(250000));
    // Paced, so that the two runs overlap instead of the first ending before the second begins.
    startCamera(pictures, true);
    QvcamProcess first(launch({"get", "--all", "-o", (dir_ / "a").string()}));
    // Started before the first is waited for; waiting in between would run them one after the
    // other.
    QvcamProcess second(launch({"get", "--all", "-o", (dir_ / "b").string()}));
    const Outcome a = first.wait();
    const Outcome b = second.wait();
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    // Each folder must hold the full set, so neither run may lose or mix up bytes because of the
    // other.
    expectPictures(dir_ / "a", {1, 2, 3, 4});
    expectPictures(dir_ / "b", {1, 2, 3, 4});
    EXPECT_EQ(camera().violations(), 0u);  // interleaved exchanges count as violations
    // Adds each logged violation to the test's output, since the count alone does not tell which
    // exchange went wrong.
    for (const std::string& line : camera().violationLog()) {
        ADD_FAILURE() << line;
    }
}

}  // namespace
}  // namespace qvcamtest
