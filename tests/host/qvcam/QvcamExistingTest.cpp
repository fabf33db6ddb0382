// Files already where qvcam writes: one that holds another picture is kept;
// with the default name the picture takes the next free name, with the
// user's --name it fails unless --force is given; --skip-existing leaves a file only when its size
// and modification time (the capture date) show it is the picture; partial
// files of killed runs are removed, those of live runs kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

std::time_t modified(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

void setModified(const fs::path& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class QvcamExistingTest : public QvcamTest {
protected:
    // out as it was: each name's bytes.
    std::map<std::string, Bytes> snapshot(const fs::path& out) const {
        std::map<std::string, Bytes> files;
        for (const std::string& name : namesIn(out)) {
            files[name] = readFile(out / name);
        }
        return files;
    }
};

TEST_F(QvcamExistingTest, AFileHoldingAnotherPictureIsKeptUnlessForced) {
    // Two of the pictures of one size and minute (a burst), one other.
    std::vector<qvsim::Picture> burst = {noisePicture(5000, "07/12/01 21:39"),
                                         noisePicture(5001, "07/12/01 21:39"),
                                         noisePicture(7000, "07/12/01 21:40")};
    burst[1].jpeg.resize(5000);  // other bytes, the same size
    startCamera(burst);
    const fs::path out = dir_ / "r";
    ASSERT_EQ(run({"get", "--all", "-o", out.string()}).exitCode, 0);
    const std::map<std::string, Bytes> before = snapshot(out);
    // Another program deletes the first picture: the others move down.
    ASSERT_EQ(run({"delete", "IMG00001"}).exitCode, 0);
    const std::vector<qvsim::Picture> now = camera().pictures();
    ASSERT_EQ(now.size(), 2u);
    const std::vector<std::string> three = {"IMG00001.jpg", "IMG00002.jpg", "IMG00003.jpg"};
    const std::vector<std::string> five = {"IMG00001-2.jpg", "IMG00001.jpg", "IMG00002-2.jpg",
                                           "IMG00002.jpg", "IMG00003.jpg"};

    const struct {
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> refused;  // names whose file is kept with a line
        std::vector<std::string> skipped;
        std::vector<std::string> files;  // what out holds after
        bool replaced;                   // the files now hold the camera's pictures
    } cases[] = {
        // The burst picture has the size and date of the file: left as the
        // rule says; the other is in the folder under its old name (the
        // record holds it there), so the file at its new name is kept and
        // no copy made.
        {{"--skip-existing", "--name=%n"}, 0, {}, {"IMG00001", "IMG00002"}, three, false},
        {{"--name=%n"}, 1, {"IMG00001", "IMG00002"}, {}, three, false},
        // --force replaces only at names of the user's pattern.
        {{"--force"}, 0, {}, {}, five, false},
        {{"--force", "--name=%n"}, 0, {}, {}, five, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"get", "--all", "-o", out.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome get = run(arguments);
        const std::string label = c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : "");
        EXPECT_EQ(get.exitCode, c.exitCode) << label << ": " << get.err;
        for (const std::string& name : c.refused) {
            EXPECT_NE(get.err.find("qvcam: " + name + ": " + (out / (name + ".jpg")).string() +
                                   " exists and holds another picture; it is kept: add %H%M "
                                   "(the time taken) to --name\n"),
                      std::string::npos)
                << label << ": " << get.err;
        }
        EXPECT_EQ(get.err.find("--force"), std::string::npos) << label << ": never the way out";
        for (const std::string& name : c.skipped) {
            EXPECT_NE(get.out.find(name + " skipped: "), std::string::npos) << label << get.out;
        }
        for (const auto& [name, bytes] : before) {
            if (!c.replaced) {
                EXPECT_EQ(readFile(out / name), bytes) << label << ": " << name << " replaced";
            }
        }
        if (c.replaced) {
            EXPECT_EQ(readFile(out / "IMG00001.jpg"), now[0].jpeg);
            EXPECT_EQ(readFile(out / "IMG00002.jpg"), now[1].jpeg);
            EXPECT_EQ(readFile(out / "IMG00003.jpg"), before.at("IMG00003.jpg"));
        }
        EXPECT_EQ(namesIn(out), c.files) << label;
    }
}

TEST_F(QvcamExistingTest, TheDefaultNameMovesOnToTheNextFreeOne) {
    startCamera({noisePicture(1000), noisePicture(2000)});
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    writeFile(out / "IMG00001.jpg", Bytes(10, 1));
    writeFile(out / "IMG00001-2.jpg", Bytes(10, 2));
    writeFile(out / "IMG00001-3.jpg", pictures_[0].jpeg);  // the picture, from an earlier run
    fs::create_directories(out / "IMG00002.jpg");
    const Outcome get = run({"get", "--all", "-o", out.string()});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "IMG00001 -> " + (out / "IMG00001-3.jpg").string() + "\nIMG00002 -> " +
                           (out / "IMG00002-2.jpg").string() + " (" +
                           (out / "IMG00002.jpg").string() + " is a folder)\n");
    EXPECT_EQ(namesIn(out),
              (std::vector<std::string>{"IMG00001-2.jpg", "IMG00001-3.jpg", "IMG00001.jpg",
                                        "IMG00002-2.jpg", "IMG00002.jpg"}));
    EXPECT_EQ(readFile(out / "IMG00002-2.jpg"), pictures_[1].jpeg);
    EXPECT_EQ(readFile(out / "IMG00001.jpg"), Bytes(10, 1));
    EXPECT_EQ(readFile(out / "IMG00001-2.jpg"), Bytes(10, 2));

    // --skip-existing finds the picture under the name it took.
    const Outcome again = run({"get", "--all", "--skip-existing", "-o", out.string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "IMG00001 skipped: " + (out / "IMG00001-3.jpg").string() +
                             " is already there\nIMG00002 skipped: " +
                             (out / "IMG00002-2.jpg").string() + " is already there\n");
}

TEST_F(QvcamExistingTest, SkipExistingNeedsTheSizeAndTheCaptureTime) {
    startCamera({noisePicture(1000), noisePicture(2000), noisePicture(3000), noisePicture(4000)});
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const std::time_t taken = epochOf(pictures_[0].date);
    const struct {
        std::size_t number;
        std::size_t size;
        std::time_t time;
        bool skipped;  // else it is another picture: kept, and reported
    } cases[] = {
        {1, 1000, taken, true},
        {2, 2000, taken + 60, false},  // the right size, another time
        {3, 2999, taken, false},       // the right time, another size
        {4, 4001, taken, false},       // the right time, one byte more
    };
    for (const auto& c : cases) {
        const fs::path file = out / (itemName(c.number) + ".jpg");
        writeFile(file, Bytes(c.size, 0xEE));
        setModified(file, c.time);
    }
    const Outcome skip = run({"get", "--all", "--skip-existing", "--name=%n", "-o", out.string()});
    EXPECT_EQ(skip.exitCode, 3) << skip.err;
    for (const auto& c : cases) {
        const fs::path file = out / (itemName(c.number) + ".jpg");
        EXPECT_EQ(readFile(file), Bytes(c.size, 0xEE)) << file << ": replaced";
        EXPECT_EQ(skip.out.find(itemName(c.number) + " skipped: ") != std::string::npos, c.skipped)
            << skip.out;
        EXPECT_EQ(skip.err.find(itemName(c.number) + ": " + file.string() + " exists") !=
                      std::string::npos,
                  !c.skipped)
            << skip.err;
    }
    EXPECT_EQ(camera().commandCount(qvsim::kPicture), 3u);  // the skipped one is not fetched
}

TEST_F(QvcamExistingTest, FoldersAndLinksAtAPicturesNameAreLeft) {
    startCamera({noisePicture(1000), noisePicture(2000)});
    const fs::path out = dir_ / "out";
    fs::create_directories(out / "IMG00001.jpg");
    writeFile(dir_ / "elsewhere", Bytes(2000, 0xEE));
    fs::create_symlink(dir_ / "elsewhere", out / "IMG00002.jpg");
    for (const char* option : {"--skip-existing", "--force"}) {
        const Outcome get = run({"get", "--all", option, "--name=%n", "-o", out.string()});
        // --force replaces the link (not what it points to), never a folder.
        EXPECT_EQ(get.exitCode, option[2] == 's' ? 1 : 3) << option;
        if (option[2] == 's') {
            EXPECT_EQ(withoutSummary(get.err),
                      "qvcam: IMG00001: " + (out / "IMG00001.jpg").string() +
                          " is a folder; it is left as it is: add %H%M (the time taken) to "
                          "--name\n"
                          "qvcam: IMG00002: " +
                          (out / "IMG00002.jpg").string() +
                          " exists and holds another picture; it is kept: add %H%M (the time "
                          "taken) to --name\n")
                << option;
        }
        EXPECT_TRUE(fs::is_directory(out / "IMG00001.jpg"));
        EXPECT_EQ(readFile(dir_ / "elsewhere"), Bytes(2000, 0xEE));
        EXPECT_EQ(namesIn(out), (std::vector<std::string>{"IMG00001.jpg", "IMG00002.jpg"}));
    }
}

TEST_F(QvcamExistingTest, APictureWithoutADateIsRecognisedByItsBytes) {
    startCamera({noisePicture(1000, "02/30/75 23:59"), noisePicture(2000)});
    const fs::path out = dir_ / "out";
    ASSERT_EQ(run({"get", "--all", "-o", out.string()}).exitCode, 0);
    const std::time_t first = modified(out / "IMG00001.jpg");
    EXPECT_LE(std::abs(first - std::time(nullptr)), 120) << "an unknown date leaves the time now";
    setModified(out / "IMG00001.jpg", first - 3600);

    const Outcome again = run({"get", "--all", "--skip-existing", "-o", out.string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("IMG00001 skipped: " + (out / "IMG00001.jpg").string() +
                             " already holds this picture"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("IMG00002 skipped: " + (out / "IMG00002.jpg").string() +
                             " is already there"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(modified(out / "IMG00001.jpg"), first - 3600) << "left as it was";
    EXPECT_EQ(readFile(out / "IMG00001.jpg"), pictures_[0].jpeg);
}

TEST_F(QvcamExistingTest, PartialFilesOfKilledRunsAreRemovedByTheNextRun) {
    startCamera({noisePicture(1800000), noisePicture(1000)}, true);
    const fs::path out = dir_ / "out";
    {
        QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
        const bool partial = qvtest::waitUntil(
            [&] {
                for (const std::string& name : namesIn(out)) {
                    if (name.rfind(".IMG00001.jpg.qvcam-", 0) == 0) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(partial) << "no download under way";
        get.signal(SIGKILL);
        EXPECT_EQ(get.wait().signal, SIGKILL);
    }
    const std::vector<std::string> left = namesIn(out);
    ASSERT_EQ(left.size(), 1u);
    // A live writer's partial file (this test holds its lock) and look-alikes stay.
    const std::string live = ".IMG00002.jpg.qvcam-" + std::to_string(::getpid()) + "-0-5.part";
    const std::string lookAlike = ".IMG00002.jpg.qvcam-1-0-5.part.kept";
    writeFile(out / live, Bytes(3, 1));
    writeFile(out / lookAlike, Bytes(3, 1));
    const int writer = ::open((out / live).c_str(), O_WRONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &lock), 0);

    const Outcome again = run({"get", "IMG00002", "-o", out.string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("removed " + (out / left[0]).string()), std::string::npos)
        << again.out;
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{lookAlike, live, "IMG00002.jpg"}));
    ::close(writer);

    // The contact sheet's folder too, for a thumbnail left by a killed run.
    const fs::path sheet = dir_ / "sheet";
    fs::create_directories(sheet);
    const std::string thumbnail = ".IMG00002.png" + left[0].substr(left[0].find(".qvcam-"));
    writeFile(sheet / thumbnail, Bytes(3, 1));
    const Outcome thumbs = run({"thumbs", "IMG00002", "-o", sheet.string()});
    EXPECT_EQ(thumbs.exitCode, 0) << thumbs.err;
    EXPECT_EQ(namesIn(sheet), (std::vector<std::string>{"IMG00002.png", "index.html"}));
}

}  // namespace
}  // namespace qvcamtest
