// The pieces that keep files safe, without a camera: which capture dates are
// real, which names are partial files of killed runs and which of those may
// go, how an existing file is recognised as a picture, and a commit that
// must not replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/pictures/CaptureTime.h"
#include "host/qvcam/pictures/ExistingFiles.h"
#include "host/qvcam/pictures/Leftovers.h"

namespace {

namespace fs = std::filesystem;
using qvcam::CaptureTime;

// Each date is asked four ways, since valid(), toLocalEpoch(), iso() and display() must agree. For
// 2001-02-29 that means not valid, no epoch, an empty iso() and "unknown" on display; for
// 2000-02-29 it means the opposite of each.
TEST(QvcamDateTest, OnlyDaysThatExistAreCaptureDates) {
    const struct {
        CaptureTime time;
        bool valid;
    } cases[] = {
        {{2000, 2, 29, 12, 0, 0}, true},     // a leap day
        {{2001, 2, 29, 12, 0, 0}, false},    // not a leap year
        {{1900, 2, 29, 12, 0, 0}, false},    // before cameras, and no leap day
        {{2075, 2, 30, 23, 59, 0}, false},   // 02/30/75
        {{2001, 4, 31, 0, 0, 0}, false},     // April has 30 days
        {{2001, 12, 31, 23, 59, 59}, true},  // the last second of a year
        {{20, 12, 31, 23, 59, 0}, false},    // a clock never set
        {{0, 0, 0, 0, 0, 0}, false},         // nothing
        {{65535, 65535, 65535, 65535, 65535, 65535}, false},
        {{2001, 7, 12, 24, 0, 0}, false},
        {{2001, 7, 12, 23, 60, 0}, false},
        {{2001, 7, 12, 23, 59, 60}, false},
        {{1970, 1, 1, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        // Put together from the raw fields, because iso() is empty and display() says "unknown"
        // for just the rows that are not dates, and a failure there could not be told apart.
        const std::string text = std::to_string(c.time.year) + "-" + std::to_string(c.time.month) +
                                 "-" + std::to_string(c.time.day) + " " +
                                 std::to_string(c.time.hour) + ":" + std::to_string(c.time.minute) +
                                 ":" + std::to_string(c.time.second);
        EXPECT_EQ(c.time.valid(), c.valid) << text;
        EXPECT_EQ(c.time.toLocalEpoch().has_value(), c.valid) << text;
        EXPECT_EQ(c.time.iso().empty(), !c.valid) << text;
        EXPECT_EQ(c.time.display() == "unknown", !c.valid) << text;
    }
}

// The form is a dot, a name that is not empty, ".qvcam-", the pid in decimal without leading
// zeros, a decimal counter, a clock in lower-case hexadecimal, and ".part" at the very end.
// 4294967297 is 2^32 + 1: cut down to 32 bits it would pass for pid 1, so a number too large has
// to be refused and not wrapped.
TEST(QvcamLeftoverTest, OnlyTheExactPartialNameFormGivesAnOwner) {
    const struct {
        const char* name;
        std::optional<pid_t> owner;
    } cases[] = {
        {".IMG00004.jpg.qvcam-4242-0-1a2b3c.part", 4242},
        {".2001/07.jpg.qvcam-7-12-0.part", 7},
        {"..qvcam-probe.qvcam-99-0-ff.part", 99},
        {".a.qvcam-1-2-3.part.qvcam-45-0-ff.part", 45},          // the last mark counts
        {"IMG00004.jpg.qvcam-4242-0-1a.part", std::nullopt},     // not hidden
        {".qvcam-4242-0-1a.part", std::nullopt},                 // no name before the mark
        {".IMG.jpg.qvcam-04242-0-1a.part", std::nullopt},        // not as printed
        {".IMG.jpg.qvcam-4242-0-1A.part", std::nullopt},         // upper-case hexadecimal
        {".IMG.jpg.qvcam-4242-0-1a.part~", std::nullopt},        // something after
        {".IMG.jpg.qvcam-4242-0-1a.partial", std::nullopt},      //
        {".IMG.jpg.qvcam-4242-x-1a.part", std::nullopt},         // counter not a number
        {".IMG.jpg.qvcam-4242-0-.part", std::nullopt},           // no clock
        {".IMG.jpg.qvcam-4242-0.part", std::nullopt},            // a field missing
        {".IMG.jpg.qvcam--1-0-1a.part", std::nullopt},           // no pid
        {".IMG.jpg.qvcam-99999999999-0-1a.part", std::nullopt},  // beyond a pid
        {".IMG.jpg.qvcam-4294967297-0-1a.part", std::nullopt},
        {".IMG.jpg.part", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qvcam::partialFileOwner(c.name), c.owner) << c.name;
    }
}

// Gives each test an empty scratch folder of its own, so that entries() can be compared with a
// complete list of names.
class QvcamKeepingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the name it chose over the X's in place.
        char pattern[] = "/tmp/qvcam-keeping-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before a caller sets its time or reads its size.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order; sorted, the names can be compared with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A process id that was used and is gone now.
    static pid_t deadPid() {
        // The child leaves by _exit, so it runs none of the exit handlers and flushes none of the
        // buffers it copied from the test process. The waitpid matters too: until it is reaped, an
        // ended child still holds its process id.
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        return child;
    }

    fs::path dir_;
};

TEST_F(QvcamKeepingTest, OnlyPartialFilesNoWriterHoldsAreRemoved) {
    const std::string dead = std::to_string(deadPid());
    const std::string alive = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());
    write(".IMG00004.jpg.qvcam-" + dead + "-0-1f.part", "partial");  // goes
    write("..qvcam-probe.qvcam-" + dead + "-3-0.part", "");          // goes
    // Ids of live processes that hold no lock on them: ids used again.
    write(".IMG00005.jpg.qvcam-" + alive + "-0-1f.part", "live");   // goes
    write(".IMG00006.jpg.qvcam-" + own + "-0-1f.part", "own");      // goes
    write(".IMG00007.jpg.qvcam-" + dead + "-0-1F.part", "other");   // not the form
    write("IMG00008.jpg.qvcam-" + dead + "-0-1f.part", "visible");  // not the form
    write("target", "kept");
    // Right in name and with a dead owner, yet it stays: only regular files are removed, neither a
    // link (nor the file it points to) nor the folder made next.
    fs::create_symlink(dir_ / "target", dir_ / (".IMG00009.jpg.qvcam-" + dead + "-0-1f.part"));
    fs::create_directory(dir_ / (".IMG00010.jpg.qvcam-" + dead + "-0-1f.part"));

    const std::vector<std::string> removed = qvcam::removeLeftovers(dir_.string());
    // Written in sorted order to match the sorted copy below: the second character decides first,
    // and '.' comes before 'I'.
    std::vector<std::string> expectedRemoved = {path("..qvcam-probe.qvcam-" + dead + "-3-0.part"),
                                                path(".IMG00004.jpg.qvcam-" + dead + "-0-1f.part"),
                                                path(".IMG00005.jpg.qvcam-" + alive + "-0-1f.part"),
                                                path(".IMG00006.jpg.qvcam-" + own + "-0-1f.part")};
    std::vector<std::string> sortedRemoved = removed;
    std::sort(sortedRemoved.begin(), sortedRemoved.end());
    EXPECT_EQ(sortedRemoved, expectedRemoved);
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             ".IMG00007.jpg.qvcam-" + dead + "-0-1F.part",
                             ".IMG00009.jpg.qvcam-" + dead + "-0-1f.part",
                             ".IMG00010.jpg.qvcam-" + dead + "-0-1f.part",
                             "IMG00008.jpg.qvcam-" + dead + "-0-1f.part",
                             "target",
                         }));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(qvcam::removeLeftovers((dir_ / "missing").string()).empty());
}

// Ties the names AtomicFile makes to the form partialFileOwner reads. If one changed without the
// other, partial files of killed runs would no longer be recognised.
TEST_F(QvcamKeepingTest, ThisRunsOwnTemporaryNamesHaveTheFormAndItsPid) {
    qvcam::AtomicFile file(path("IMG00001.jpg"));
    const std::string name = fs::path(file.temporaryPath()).filename().string();
    EXPECT_EQ(qvcam::partialFileOwner(name), std::optional<pid_t>(::getpid())) << name;
    // The test before had a file with this same pid removed; this one stays because its AtomicFile
    // is still alive and holds it. The pid alone does not decide.
    EXPECT_TRUE(qvcam::removeLeftovers(dir_.string()).empty());  // its own: kept
    EXPECT_TRUE(fs::exists(file.temporaryPath()));
}

TEST_F(QvcamKeepingTest, AFileIsThePictureOnlyBySizeAndCaptureTime) {
    qvcam::Picture picture;
    picture.size = 5;
    picture.time = {2001, 7, 12, 21, 39, 0};
    // Taken through the same local-time conversion as the picture's date, so the outcome does not
    // depend on the zone the test runs in.
    const std::time_t taken = *picture.time.toLocalEpoch();
    // Sets access and modification time alike, to the whole second. It has to come after write(),
    // which would move the modification time to now.
    const auto setTime = [&](const std::string& name, std::time_t when) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    };
    write("right", "abcde");
    setTime("right", taken);
    write("late", "abcde");
    setTime("late", taken + 60);
    write("short", "abcd");
    setTime("short", taken);
    // Leads to the file that does match, so a check that followed links would accept it.
    fs::create_symlink(dir_ / "right", dir_ / "link");
    const struct {
        const char* name;
        bool unknownDate;
        bool looks;
    } cases[] = {
        {"right", false, true}, {"late", false, false},    {"short", false, false},
        {"link", false, false}, {"missing", false, false}, {"right", true, false},
    };
    for (const auto& c : cases) {
        qvcam::Picture asked = picture;
        if (c.unknownDate) {
            // 30 February has no epoch to compare with, so even "right", with its size correct, is
            // not taken for the picture.
            asked.time = {2001, 2, 30, 0, 0, 0};
        }
        EXPECT_EQ(qvcam::looksLikePicture(path(c.name), asked, qvcam::TransferFormat::Jpeg),
                  c.looks)
            << c.name << (c.unknownDate ? " (date unknown)" : "");
    }
}

TEST_F(QvcamKeepingTest, SameContentsComparesEveryByte) {
    const std::string big(200000, 'x');
    std::string changed = big;
    // One byte differs, well past the start and with the size unchanged, so neither comparing
    // sizes nor reading only a first block would find it.
    changed[150000] = 'y';
    write("a", big);
    write("b", big);
    write("c", changed);
    // 199999 bytes, all equal to the start of "a": a comparison that stopped at the end of the
    // shorter file would call them the same.
    write("d", big.substr(1));
    fs::create_symlink(dir_ / "a", dir_ / "link");
    EXPECT_TRUE(qvcam::sameContents(path("a"), path("b")));
    EXPECT_FALSE(qvcam::sameContents(path("a"), path("c")));
    EXPECT_FALSE(qvcam::sameContents(path("a"), path("d")));
    EXPECT_FALSE(qvcam::sameContents(path("a"), path("link")));
    EXPECT_FALSE(qvcam::sameContents(path("a"), path("missing")));
}

TEST_F(QvcamKeepingTest, ACommitThatMustNotReplaceLeavesTheFileThere) {
    write("taken", "someone else's");
    {
        qvcam::AtomicFile file(path("taken"));
        file.append("mine", 4);
        EXPECT_FALSE(file.commit(std::nullopt, false));
    }
    // Checked once the AtomicFile is gone: the refused commit leaves no temporary file beside the
    // one it spared.
    EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
    std::ifstream in(dir_ / "taken");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");

    // The same call succeeds when the name is free, so the refusal above came from the file
    // already there. This AtomicFile is still alive when the folder is listed, so the commit
    // itself has left no temporary name.
    qvcam::AtomicFile fresh(path("fresh"));
    fresh.append("mine", 4);
    EXPECT_TRUE(fresh.commit(std::nullopt, false));
    EXPECT_EQ(entries(), (std::vector<std::string>{"fresh", "taken"}));
}

}  // namespace
