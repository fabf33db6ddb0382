// The built qvdisk program, run as a user would.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

// Runs the built command-line program as a child process and judges it by its exit status, its
// output and the image it leaves behind. Most runs go through a shell pipe that merges standard
// error into the output; the expected statuses are 0 for success, 1 for an operation that failed
// and 2 for a bad command line. The progress bar needs a terminal, so those runs get a
// pseudo-terminal instead. What the tool claims to have written or read is compared with the image
// read directly, without the tool.
struct ToolRun {
    int status;
    std::string output;
};

// runAs, when given, is a command prefix that runs the tool as another user.
ToolRun qvdisk(const std::string& arguments, const std::string& runAs = "") {
    // The line goes through a shell, so arguments are split at spaces and a path containing one
    // would break. runAs has to end in a space, because the program's name is joined straight to
    // it.
    const std::string command = runAs + QVDISK_PROGRAM + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, ""};
    }
    std::string output;
    std::array<char, 4096> buffer;
    std::size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    // A tool ended by a signal shows up as -1 or as the shell's 128 plus the signal number, so a
    // crash can't pass for the 0, 1 or 2 the tests look for.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::vector<UCHAR> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(QvdiskTool, InquiryAndCapacityOnItsOwnSampleImage) {
    const ToolRun inquiry = qvdisk("inquiry");
    EXPECT_EQ(inquiry.status, 0) << inquiry.output;
    EXPECT_NE(inquiry.output.find("sample image"), std::string::npos);
    EXPECT_NE(inquiry.output.find("target 0 ok, target 1 no device, DCB ok, boot ok"),
              std::string::npos)
        << inquiry.output;
    EXPECT_NE(inquiry.output.find("vendor:   QVSIM"), std::string::npos) << inquiry.output;
    const ToolRun capacity = qvdisk("-q capacity");
    EXPECT_EQ(capacity.status, 0);
    EXPECT_NE(capacity.output.find("blocks:     16384"), std::string::npos) << capacity.output;
}

TEST(QvdiskTool, WriteReadAndVerifyAnImage) {
    TempImage image(600);
    const std::string in = (image.dir() / "in.bin").string();
    const std::string out = (image.dir() / "out.bin").string();
    std::vector<char> data(300 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // 512 * 7 is 14 * 256, so without the block number every block would hold the same bytes,
        // and one written to the wrong place could go unseen.
        data[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool opens it.
    std::ofstream(in, std::ios::binary).write(data.data(), std::streamsize(data.size()));

    const ToolRun written = qvdisk("-q -d " + image.path() + " write 200 -i " + in);
    ASSERT_EQ(written.status, 0) << written.output;
    const auto direct = readImage(image.path(), 200, 300);
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), data.begin(),
                           [](UCHAR a, char b) { return a == static_cast<UCHAR>(b); }));

    // Blocks 150..549 take in 50 untouched blocks on either side of the 200..499 written.
    const ToolRun readBack = qvdisk("-q -d " + image.path() + " read 150 400 -o " + out);
    ASSERT_EQ(readBack.status, 0) << readBack.output;
    EXPECT_EQ(fileBytes(out), readImage(image.path(), 150, 400));

    const ToolRun verify = qvdisk("-q -d " + image.path() + " verify");
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("verified 600 blocks: identical"), std::string::npos);
}

TEST(QvdiskTool, RefusesBadArgumentsAndRangesBeyondTheDisk) {
    TempImage image(16);
    for (const char* arguments : {"", "read 1", "read x 2 -o f", "read -1 2 -o f", "frobnicate",
                                  "write 1 -o f", "inquiry extra"}) {
        EXPECT_EQ(qvdisk(arguments).status, 2) << arguments;
    }
    // Blocks 10..16 of a disk whose last is 15. The line is well formed, so the status is 1 and
    // not 2.
    const ToolRun beyond = qvdisk("-q -d " + image.path() + " read 10 7 -o /dev/null");
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.output.find("beyond"), std::string::npos) << beyond.output;
    EXPECT_EQ(qvdisk("-q -d " + (image.dir() / "none.img").string() + " inquiry").status, 1);
}

TEST(QvdiskTool, NamesTheWordThatMakesAServeLineWrong) {
    const struct {
        const char* arguments;
        const char* says;  // the line before the usage
    } cases[] = {
        {"serve --bogus", "qvdisk: serve: unexpected --bogus\n"},
        {"serve --read-only extra", "qvdisk: serve: unexpected extra\n"},
        {"serve --unix", "qvdisk: serve: unexpected --unix\n"},
        {"serve --export-name", "qvdisk: serve: unexpected --export-name\n"},
        {"serve --unix a --tcp 127.0.0.1:1", "qvdisk: serve: unexpected --tcp\n"},
        {"serve --unix a --unix b", "qvdisk: serve: unexpected --unix\n"},
        {"serve --tcp nonsense", "qvdisk: --tcp wants ADDRESS:PORT, not nonsense\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = qvdisk(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        // rfind with position 0 tries only the very start, so the message has to come first and
        // the usage line directly after it.
        EXPECT_EQ(run.output.rfind(std::string(c.says) + "usage: qvdisk ", 0), 0u)
            << c.arguments << ": " << run.output;
    }
}

TEST(QvdiskTool, HelpComesBeforeTheCommandOnly) {
    // The test makes no x.img, so help has to be given without needing the image.
    for (const char* arguments : {"-h", "--help", "-q -h", "-d x.img --help inquiry"}) {
        const ToolRun run = qvdisk(arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        EXPECT_NE(run.output.find("Serve options:"), std::string::npos) << arguments;
    }
    const ToolRun late = qvdisk("inquiry -h");
    EXPECT_EQ(late.status, 2);
    EXPECT_EQ(late.output.rfind("qvdisk: inquiry: unexpected -h\nusage: qvdisk ", 0), 0u)
        << late.output;
}

// Everything qvdisk writes to a pseudo-terminal that is its standard input,
// output and error.
std::string onTerminal(const std::vector<std::string>& arguments) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<std::string> argv = {QVDISK_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        // Pointers are taken only once argv is complete: a growing vector moves its strings, and
        // short ones keep their text inside the object. _exit after a failed execv keeps the child
        // from running on into the tests.
        for (std::string& argument : argv) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    std::string screen;
    if (pid < 0) {
        return screen;
    }
    char chunk[4096];
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // The 30 s start anew with each wait, so they limit silence and not the whole run.
        if (::poll(&fd, 1, 30000) <= 0) {
            break;
        }
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) {
            break;  // EIO once the program is gone
        }
        screen.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(master);
    // Closing the master hangs up the terminal, so a program still running after the time limit
    // gets SIGHUP, which ends it by default. waitpid then collects the child; its status is not
    // looked at.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return screen;
}

TEST(QvdiskTool, DrawsItsProgressOnATerminalUnlessQuiet) {
    TempImage image(600);
    const std::string drawn =
        onTerminal({"-d", image.path(), "read", "0", "600", "-o", "/dev/null"});
    EXPECT_NE(drawn.find("\rread     [########################################] 100%"),
              std::string::npos)
        << drawn;
    EXPECT_NE(drawn.find("read 600 blocks from 0 into /dev/null"), std::string::npos) << drawn;
    // -q: no progress bar, as the help says.
    const std::string quiet =
        onTerminal({"-q", "-d", image.path(), "read", "0", "600", "-o", "/dev/null"});
    EXPECT_EQ(quiet.find('['), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("read 600 blocks from 0 into /dev/null"), std::string::npos) << quiet;
}

// A write that cannot be done whole is refused with one line and leaves the
// image as it was; the disk still reads what the image holds.
struct RefusedWrite {
    const char* name;
    enum class Input { PastTheEnd, Endless, Directory, Missing, PartBlock, Good } input;
    enum class Image { Writable, NoWriteBits, NotForThisUser } image;
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedWrite; failures then show the row's name instead of raw bytes.
void PrintTo(const RefusedWrite& c, std::ostream* out) {
    *out << c.name;
}

class QvdiskRefusedWrite : public ::testing::TestWithParam<RefusedWrite> {
protected:
    static constexpr std::uint32_t kBlocks = 300;

    std::string inputPath() {
        using Input = RefusedWrite::Input;
        switch (GetParam().input) {
            case Input::Endless:
                return "/dev/zero";
            case Input::Directory:
                return image_.dir().string();
            case Input::Missing:
                return (image_.dir() / "missing.bin").string();
            default:
                break;
        }
        // 200 blocks from block 150 run past the end, over more than one request.
        const std::size_t bytes = GetParam().input == Input::PartBlock ? 1000
                                  : GetParam().input == Input::Good    ? 8 * 512
                                                                       : 200 * 512;
        // The default size is 102400 bytes, so a write at 150 would need blocks up to 349 of 300.
        // PartBlock's 1000 bytes are one block and 488 bytes over. Good fills blocks 150..157,
        // which exist, so only the image's permissions stand in its way.
        const std::string path = (image_.dir() / "in.bin").string();
        std::ofstream(path, std::ios::binary).write(std::string(bytes, '\x5A').data(), bytes);
        return path;
    }

    TempImage image_{kBlocks};
};

TEST_P(QvdiskRefusedWrite, LeavesTheImageAsItWas) {
    using Image = RefusedWrite::Image;
    std::string user;
    if (GetParam().image == Image::NotForThisUser) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs to run the tool as another user";
        }
        // The image belongs to root and only root may write it.
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The other user must be able to pass through the directory and read the image, or the
        // tool would fail for another reason than the write.
        ASSERT_EQ(chmod(image_.dir().c_str(), 0755), 0);
        ASSERT_EQ(chmod(image_.path().c_str(), 0644), 0);
    } else if (GetParam().image == Image::NoWriteBits) {
        // Root may open a file for writing in spite of these bits, so when the tests run as root
        // the refusal has to come from the bits themselves.
        ASSERT_EQ(chmod(image_.path().c_str(), 0444), 0);
    }
    const std::string input = inputPath();
    const auto before = readImage(image_.path(), 0, kBlocks);
    struct stat statBefore {};
    ASSERT_EQ(stat(image_.path().c_str(), &statBefore), 0);

    const ToolRun write = qvdisk("-q -d " + image_.path() + " write 150 -i " + input, user);
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.output.find(GetParam().says), std::string::npos) << write.output;
    EXPECT_EQ(std::count(write.output.begin(), write.output.end(), '\n'), 1) << write.output;
    EXPECT_EQ(readImage(image_.path(), 0, kBlocks), before);
    struct stat statAfter {};
    ASSERT_EQ(stat(image_.path().c_str(), &statAfter), 0);
    // Equal bytes would not show a write that put the same ones back; the modification time does.
    EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
    EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);

    const std::filesystem::path outDir = image_.dir() / "out";
    std::filesystem::create_directory(outDir);
    // Set with chmod because the umask trims a new directory's mode, and user 65534 has to create
    // its file here.
    ASSERT_EQ(chmod(outDir.c_str(), 0777), 0);
    const std::string out = (outDir / "read.bin").string();
    // Ten blocks before 150, where the write would have begun, and ten from there on.
    const ToolRun read = qvdisk("-q -d " + image_.path() + " read 140 20 -o " + out, user);
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(fileBytes(out), readImage(image_.path(), 140, 20));
}

// The name of a row becomes part of its test's name, so it has to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, QvdiskRefusedWrite,
    ::testing::Values(
        RefusedWrite{"PastTheEnd", RefusedWrite::Input::PastTheEnd, RefusedWrite::Image::Writable,
                     "blocks 150..349 lie beyond the disk's 300"},
        RefusedWrite{"Endless", RefusedWrite::Input::Endless, RefusedWrite::Image::Writable,
                     "/dev/zero is not a regular file"},
        RefusedWrite{"Directory", RefusedWrite::Input::Directory, RefusedWrite::Image::Writable,
                     "is a directory"},
        RefusedWrite{"Missing", RefusedWrite::Input::Missing, RefusedWrite::Image::Writable,
                     "cannot read"},
        RefusedWrite{"PartBlock", RefusedWrite::Input::PartBlock, RefusedWrite::Image::Writable,
                     "not a whole number of 512-byte blocks"},
        RefusedWrite{"NoWriteBits", RefusedWrite::Input::Good, RefusedWrite::Image::NoWriteBits,
                     "write at 150 failed: write-protected (IOR_status 0x1f SrbStatus 0x81"},
        RefusedWrite{"NotForThisUser", RefusedWrite::Input::Good,
                     RefusedWrite::Image::NotForThisUser,
                     "write at 150 failed: write-protected (IOR_status 0x1f SrbStatus 0x81"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvdisk::testing
