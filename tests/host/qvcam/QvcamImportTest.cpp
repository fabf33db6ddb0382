// qvcam import against cameras that come and go: real qvcamsim processes
// serving folders of real JPEG files on a scratch bus folder, started,
// pulled out part way through a picture (SIGKILL: the socket stays behind,
// as a stale one), and started again at the same port with new pictures.
// Every picture ends up in the folder exactly once, byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/host/qvcam/QvcamsimProcess.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

using namespace std::chrono_literals;

constexpr char kPort[] = "qvimport";

// Eight real JPEGs; the odd ones are large (above 400 kB).
const std::vector<qvsim::Picture>& pictures() {
    static const std::vector<qvsim::Picture> made = qvsim::makeSamplePictures(8);
    return made;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::vector<std::string> fileNames(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= n; ++i) {
        names.push_back(itemName(i) + ".jpg");
    }
    return names;
}

// The pictures the folder's record of fetched pictures holds.
std::size_t recordsIn(const fs::path& folder) {
    std::ifstream in(folder / ".qvcam-fetched");
    std::size_t records = 0;
    for (std::string line; std::getline(in, line);) {
        records += !line.empty() && line[0] != '#' ? 1 : 0;
    }
    return records;
}

// True once picture n's partial file is in dir: its transfer has begun.
bool transferring(const fs::path& dir, std::size_t n) {
    const std::string prefix = "." + itemName(n) + ".jpg.qvcam-";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class QvcamImportTest : public QvcamTest {
protected:
    void SetUp() override {
        QvcamTest::SetUp();
        bus_ = dir_ / "bus";
        fs::create_directories(bus_);
        fs::permissions(bus_, fs::perms::owner_all, fs::perm_options::replace);
        // An empty sysfs of the test's own: no USB camera but those it adds.
        fs::create_directories(dir_ / "sys" / "bus" / "usb" / "devices");
        out_ = dir_ / "pictures";
    }

    // A folder the simulator serves: the first n pictures, a minute apart
    // (the camera's date is the file's modification time).
    fs::path cameraFolder(const std::string& name, std::size_t n) {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        for (std::size_t i = 0; i < n; ++i) {
            const fs::path file = folder / (std::to_string(10 + i) + ".jpg");
            writeFile(file, pictures()[i].jpeg);
            const timespec times[2] = {{1000000000 + static_cast<time_t>(i) * 60, 0},
                                       {1000000000 + static_cast<time_t>(i) * 60, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        return folder;
    }

    std::unique_ptr<QvcamsimProcess> startSimulator(const fs::path& folder,
                                                    std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--port", kPort, "--folder", folder.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto sim = std::make_unique<QvcamsimProcess>(arguments, bus_.string());
        EXPECT_TRUE(sim->serving());
        return sim;
    }

    // qvcam import with these arguments after its folder, on the test's bus
    // and sysfs, in the test's zone and named-object namespace.
    Launch importLaunch(std::vector<std::string> arguments) const {
        Launch l = launch({"--simulator"});  // the fixture's environment
        l.arguments = {"import", out_.string()};
        l.arguments.insert(l.arguments.end(), arguments.begin(), arguments.end());
        l.environment["QV_USBSCAN_DIR"] = bus_.string();
        l.environment["QV_SYSFS_ROOT"] = (dir_ / "sys").string();
        l.environment["QVCAM_PORT"] = "";  // unset
        return l;
    }

    void expectPictures(std::size_t n) const {
        std::vector<std::string> expected = fileNames(n);
        EXPECT_EQ(namesIn(out_), expected);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(readFile(out_ / expected[i]), pictures()[i].jpeg) << expected[i];
        }
    }

    fs::path bus_;
    fs::path out_;
};

// The camera comes, is pulled out part way through its fourth picture, and
// comes back at the same port with three new pictures: the import goes on
// where it stopped, and every picture is in the folder once.
TEST_F(QvcamImportTest, ACameraThatComesAndGoesEndsUpInTheFolderOnce) {
    ASSERT_GT(pictures()[3].jpeg.size(), 200000u);
    QvcamProcess import(importLaunch({}));
    {
        const auto first = startSimulator(cameraFolder("first", 5), {"--stall", "4:100000:30000"});
        ASSERT_TRUE(qvtest::waitUntil([&] { return transferring(out_, 4); }, 60s));
        std::this_thread::sleep_for(300ms);  // into picture 4's pause
        first->stop(SIGKILL);
    }
    ASSERT_TRUE(fs::exists(bus_ / kPort)) << "the pulled camera leaves its socket";
    const auto second = startSimulator(cameraFolder("second", 8));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recordsIn(out_) == 8; }, 60s));
    import.signal(SIGTERM);
    const Outcome run = import.wait();
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
    expectPictures(8);
    for (std::size_t n = 1; n <= 8; ++n) {
        EXPECT_EQ(count(run.out, itemName(n) + " -> "), 1u) << run.out;
    }
    EXPECT_EQ(count(run.out, "importing from qvimport (camera simulator) into " + out_.string()),
              2u)
        << run.out;
    EXPECT_NE(run.err.find("the camera went away after 3 of 5 pictures"), std::string::npos)
        << run.err;
}

// --once: the camera there now, or else the first that comes; then exit with
// get's code. A second import of the same camera brings nothing new; a
// camera pulled out part way ends the run as get would, and the next import
// goes on where it stopped.
TEST_F(QvcamImportTest, OnceImportsOneCameraAndExitsWithGetsCode) {
    {
        const auto sim = startSimulator(cameraFolder("first", 3));
        const Outcome first = runQvcam(importLaunch({"--once"}));
        EXPECT_EQ(first.exitCode, 0) << first.err;
        expectPictures(3);
        const Outcome again = runQvcam(importLaunch({"--once"}));
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.out.find("no new pictures"), std::string::npos) << again.out;
        expectPictures(3);
    }
    {
        const auto sim = startSimulator(cameraFolder("second", 6), {"--stall", "4:100000:30000"});
        QvcamProcess cut(importLaunch({"--once"}));
        ASSERT_TRUE(qvtest::waitUntil([&] { return transferring(out_, 4); }, 60s));
        std::this_thread::sleep_for(300ms);
        sim->stop(SIGKILL);
        const Outcome run = cut.wait();
        // Nothing done in this run: get's code for a camera gone before its first picture.
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("the camera went away after 0 of 3 pictures"), std::string::npos)
            << run.err;
        expectPictures(3);
    }
    // Nothing there now: the first camera that comes is imported.
    QvcamProcess waiting(importLaunch({"--once"}));
    std::this_thread::sleep_for(300ms);
    const auto sim = startSimulator(cameraFolder("third", 6));
    const Outcome run = waiting.wait();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("waiting for a camera"), std::string::npos) << run.out;
    expectPictures(6);
    EXPECT_EQ(run.out.find(itemName(3) + " -> "), std::string::npos) << run.out;
}

// --delete moves: each picture is gone from the camera once its file is on
// disk, and the camera is left empty.
TEST_F(QvcamImportTest, DeleteMovesThePicturesOffTheCamera) {
    const auto sim = startSimulator(cameraFolder("camera", 4));
    const Outcome run = runQvcam(importLaunch({"--once", "--delete"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectPictures(4);
    Launch list = importLaunch({});
    list.arguments = {"list", "--port", kPort};
    const Outcome listed = runQvcam(list);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("0 pictures"), std::string::npos) << listed.out;
}

// A move pulled out part way through its fourth picture leaves the three
// brought in on the camera; when the camera comes back the import deletes
// them too, their files shown to hold their bytes, and the camera ends empty.
TEST_F(QvcamImportTest, AMoveCutShortDeletesWhatItBroughtWhenTheCameraComesBack) {
    {
        const auto first = startSimulator(cameraFolder("first", 5), {"--stall", "4:100000:30000"});
        QvcamProcess cut(importLaunch({"--once", "--delete"}));
        ASSERT_TRUE(qvtest::waitUntil([&] { return transferring(out_, 4); }, 60s));
        std::this_thread::sleep_for(300ms);
        first->stop(SIGKILL);
        EXPECT_NE(cut.wait().exitCode, 0);
    }
    const auto back = startSimulator(cameraFolder("back", 5));
    const Outcome run = runQvcam(importLaunch({"--once", "--delete"}));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    expectPictures(5);
    Launch list = importLaunch({});
    list.arguments = {"list", "--port", kPort};
    const Outcome listed = runQvcam(list);
    EXPECT_NE(listed.out.find("0 pictures"), std::string::npos) << listed.out;
}

// The descriptors file of a USB camera: device, configuration 1, one
// interface with a bulk-in, a bulk-out and an interrupt-in endpoint.
std::string cameraDescriptors() {
    std::string bytes(18, '\0');
    bytes[0] = 18;
    bytes[1] = 1;
    bytes += std::string{9, 2, 0, 0, 1, 1, 0, static_cast<char>(0x80), 50};
    bytes += std::string{9, 4, 0, 0, 3, 6, 1, 1, 0};
    bytes += std::string{7, 5, static_cast<char>(0x81), 2, 64, 0, 0};
    bytes += std::string{7, 5, 0x02, 2, 64, 0, 0};
    bytes += std::string{7, 5, static_cast<char>(0x83), 3, 8, 0, 0};
    return bytes;
}

// A USB camera that shows up in sysfs (the test's tree, its device folder
// put in place whole, as the kernel does) is noticed and opened; this one
// has no device behind it, so the import fails as get would, with one line.
TEST_F(QvcamImportTest, AUsbCameraThatComesIsNoticedAndOpened) {
    QvcamProcess waiting(importLaunch({"--once"}));
    std::this_thread::sleep_for(300ms);
    const fs::path made = dir_ / "1-1";
    fs::create_directories(made);
    std::ofstream(made / "busnum") << "1\n";
    std::ofstream(made / "devnum") << "5\n";
    std::ofstream(made / "descriptors", std::ios::binary) << cameraDescriptors();
    fs::rename(made, dir_ / "sys" / "bus" / "usb" / "devices" / "1-1");
    const Outcome run = waiting.wait();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("importing from usb:1:5 (USB device) into"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("qvcam: no camera answers at \\\\.\\usb-001-005"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out_));
}

// Each wrong start ends at once with its line and exit code, and leaves no
// folder behind.
TEST_F(QvcamImportTest, WrongStartsEndAtOnce) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--name", "%q"}, 2, "%q"},
        {{"--port", "bad/name"}, 2, "bad/name"},
        {{"--once", "--json"}, 2, "--json"},
    };
    for (const Case& c : cases) {
        const Outcome run = runQvcam(importLaunch(c.arguments));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out_));
    }
    Launch bare = importLaunch({});
    bare.arguments = {"import"};
    EXPECT_EQ(runQvcam(bare).exitCode, 2);
}

}  // namespace
}  // namespace qvcamtest
