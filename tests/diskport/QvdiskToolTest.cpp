// The built qvdisk program, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

// Runs the built program through the shell and checks its exit status and printed text, and the
// image files it leaves behind. The images are also read directly, so the tool is not its own
// witness. Status 0 means success, 1 a failed operation and 2 bad arguments.
struct ToolRun {
    int status;
    std::string output;
};

// The arguments are passed to the shell as they are. Error output is merged in, since the tests
// search it for messages.
ToolRun qvdisk(const std::string& arguments) {
    const std::string command = std::string(QVDISK_PROGRAM) + " " + arguments + " 2>&1";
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
    // pclose() waits for the program and returns its wait status. An end by signal becomes -1,
    // which no test expects.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A file that cannot be opened gives an empty vector.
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
        // i * 7 repeats every 256 bytes, so the block number is added: byte 0 is 0 and byte 512 is
        // 1, and swapped blocks show.
        data[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    // The temporary stream is closed at the end of this statement, before the tool reads the file.
    std::ofstream(in, std::ios::binary).write(data.data(), std::streamsize(data.size()));

    const ToolRun written = qvdisk("-q -d " + image.path() + " write 200 -i " + in);
    ASSERT_EQ(written.status, 0) << written.output;
    const auto direct = readImage(image.path(), 200, 300);
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), data.begin(),
                           [](UCHAR a, char b) { return a == static_cast<UCHAR>(b); }));

    // Blocks 150 to 549 include 50 untouched ones on each side of the written 200 to 499.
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
    // Blocks 10 to 16 end one past the last block, 15.
    const ToolRun beyond = qvdisk("-q -d " + image.path() + " read 10 7 -o /dev/null");
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.output.find("beyond"), std::string::npos) << beyond.output;
    EXPECT_EQ(qvdisk("-q -d " + (image.dir() / "none.img").string() + " inquiry").status, 1);
}

}  // namespace
}  // namespace qvdisk::testing
