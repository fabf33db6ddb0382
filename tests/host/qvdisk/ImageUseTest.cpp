// Who may use one disk image at once (one writer, or readers together), and
// what qvdisk says when a command line or an image is wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/diskport/DiskFixture.h"
#include "tests/host/qvdisk/ServeProcess.h"

namespace qvdisk::testing {
namespace {

// When the time runs out, timeout exits with 124, which matches none of the statuses 0, 1 and 2
// expected in these tests.
CommandRun qvdisk(const std::string& arguments) {
    // Bounded: a serve let in where it should be refused would never end.
    return runCommand("timeout 20 " + std::string(QVDISK_PROGRAM) + " " + arguments);
}

class ImageUse : public ::testing::Test {
protected:
    std::string socket(const char* name) const { return (image_.dir() / name).string(); }
    // The -q keeps the driver's start line out of the output, so an error message opens it. The
    // checks for a message at position 0 depend on that.
    std::string onImage(const std::string& command) const {
        return "-q -d " + image_.path() + " " + command;
    }
    TempImage image_{64};
};

TEST_F(ImageUse, AWriterHasTheImageAlone) {
    const std::string in = (image_.dir() / "in.bin").string();
    std::ofstream(in, std::ios::binary) << std::string(512, 'x');
    // Taken before anyone opens the image, to show later that the refused write changed nothing.
    const auto before = readImage(image_.path(), 0, 64);
    ServeProcess writer(image_.path(), {"--unix", socket("a.sock")});
    // A URI means that the writer is up and holds the image. Without this wait the commands below
    // could get in first.
    ASSERT_FALSE(writer.uri().empty()) << writer.output();
    const std::string inUse = "qvdisk: disk image " + image_.path() + " is in use";

    // Listens on TCP while the first uses a socket file, so the two can clash over the image alone
    // and not over an address.
    ServeProcess second(image_.path(), {"--tcp", "127.0.0.1:0"});
    EXPECT_TRUE(second.uri().empty());
    EXPECT_EQ(second.stop(SIGTERM), 1);
    EXPECT_NE(second.output().find(inUse + ": another program has it open to be written"),
              std::string::npos)
        << second.output();
    // Reading is refused as much as writing while a writer has the image, for a single command and
    // for a read-only server alike.
    for (const std::string& command : {"write 0 -i " + in, std::string("read 0 1 -o /dev/null"),
                                       std::string("serve --read-only --unix ") + socket("b")}) {
        const CommandRun run = qvdisk(onImage(command));
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.output.rfind(inUse, 0), 0u) << command << ": " << run.output;
    }
    // The writer must be gone before the image is compared and before the last write, which
    // succeeds because the image is free again.
    EXPECT_EQ(writer.stop(SIGTERM), 0) << writer.output();
    EXPECT_EQ(readImage(image_.path(), 0, 64), before);
    // Once the writer is gone the image is free again.
    EXPECT_EQ(qvdisk(onImage("write 0 -i " + in)).status, 0);
}

TEST_F(ImageUse, ReadersShareTheImageAndKeepWritersOut) {
    // Two servers at sockets of their own share nothing but the image, so both coming up shows
    // that readers do not shut each other out.
    ServeProcess first(image_.path(), {"--read-only", "--unix", socket("a.sock")});
    ServeProcess second(image_.path(), {"--read-only", "--unix", socket("b.sock")});
    ASSERT_FALSE(first.uri().empty()) << first.output();
    ASSERT_FALSE(second.uri().empty()) << second.output();
    const CommandRun read = qvdisk(onImage("read 0 8 -o /dev/null"));
    EXPECT_EQ(read.status, 0) << read.output;
    // Verify counts as a reader too: it gets in beside the two servers.
    EXPECT_EQ(qvdisk(onImage("verify")).status, 0);
    ServeProcess writer(image_.path(), {"--unix", socket("c.sock")});
    EXPECT_TRUE(writer.uri().empty());
    // The message names how the holder opened the image: "to be read" here, "to be written" in the
    // test with a writer.
    EXPECT_NE(writer.output().find(" is in use: another program has it open to be read"),
              std::string::npos)
        << writer.output();
    EXPECT_EQ(first.stop(SIGTERM), 0);
    EXPECT_EQ(second.stop(SIGTERM), 0);
}

// Each wrong line says what is wrong, ahead of the usage.
TEST_F(ImageUse, UsageErrorsNameWhatIsWrong) {
    // Each message must name the argument at fault. A count of 0 is a valid number but not a valid
    // count, so it gets words of its own, and -1 in the LBA's place is reported as a bad block
    // number.
    const struct {
        std::string arguments;
        const char* says;
    } cases[] = {
        {"read 0 1", "qvdisk: -o is required\n"},
        {"read abc 1 -o f", "qvdisk: LBA: not a block number: abc\n"},
        {"read -1 1 -o f", "qvdisk: LBA: not a block number: -1\n"},
        {"read 0 x -o f", "qvdisk: COUNT: not a block number: x\n"},
        {"read 0 0 -o f", "qvdisk: read: COUNT must be 1 or more\n"},
        {"read 0 1 2 -o f", "qvdisk: read: unexpected 2\n"},
        {"inquiry extra", "qvdisk: inquiry: unexpected extra\n"},
    };
    for (const auto& c : cases) {
        const CommandRun run = qvdisk(onImage(c.arguments));
        // A wrong command line gives 2, while an image in use or an empty one gives 1, so a caller
        // can tell them apart.
        EXPECT_EQ(run.status, 2) << c.arguments;
        // The usage must follow the message directly, with nothing printed before or between them.
        EXPECT_EQ(run.output.rfind(std::string(c.says) + "usage: qvdisk ", 0), 0u)
            << c.arguments << ": " << run.output;
    }
}

TEST_F(ImageUse, AnEmptyImageAndAFileInTheSocketsPlaceAreNamed) {
    const std::string empty = (image_.dir() / "empty.img").string();
    // Opening a stream on the path and dropping it at once leaves a file of 0 bytes.
    std::ofstream{empty};
    const CommandRun onEmpty = qvdisk("-d " + empty + " capacity");
    EXPECT_EQ(onEmpty.status, 1);
    // The whole output is compared although -q is not given: the empty image is refused with no
    // start line from the driver.
    EXPECT_EQ(onEmpty.output, "qvdisk: disk image " + empty + " is empty\n");

    const std::string plain = socket("plain");
    std::ofstream(plain) << "keep";
    // Not quiet: the driver's start line comes before the error.
    const CommandRun atFile = qvdisk("-d " + image_.path() + " serve --unix " + plain);
    EXPECT_EQ(atFile.status, 1);
    const auto start = atFile.output.find("QVDSKPD: initialise ok");
    const auto error =
        atFile.output.find("qvdisk: cannot listen on " + plain + ": it exists and is not a socket");
    EXPECT_NE(start, std::string::npos) << atFile.output;
    EXPECT_NE(error, std::string::npos) << atFile.output;
    // Both texts were found, so the smaller offset is the one printed first.
    EXPECT_LT(start, error) << atFile.output;
    std::ifstream kept(plain);
    // The file standing where the socket should go must keep its content: serve may neither remove
    // nor overwrite it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST_F(ImageUse, ServeCountsItsConnectionsInWords) {
    // The three counts cover both forms of the word: "0 connections", "1 connection" and "2
    // connections".
    for (const int connections : {0, 1, 2}) {
        ServeProcess server(image_.path(), {"--unix", socket("c.sock")}, false);
        ASSERT_FALSE(server.uri().empty()) << server.output();
        for (int i = 0; i < connections; ++i) {
            // Each nbdinfo run ends before the next begins and has to add exactly one to the
            // server's count.
            EXPECT_EQ(runCommand("nbdinfo --size '" + server.uri() + "'").status, 0);
        }
        // SIGINT ends the server with 0, just as SIGTERM does in the tests above. The rounds use
        // one socket path, so this server has to be gone before the next starts.
        EXPECT_EQ(server.stop(SIGINT), 0);
        const std::string said =
            connections == 1 ? "stopped after 1 connection\n"
                             : "stopped after " + std::to_string(connections) + " connections\n";
        EXPECT_NE(server.output().find(said), std::string::npos) << server.output();
    }
}

}  // namespace
}  // namespace qvdisk::testing
