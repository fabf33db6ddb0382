// `qvdisk serve` proved with programs written by others: nbdinfo, nbdcopy,
// qemu-img, nbdfuse with the FAT tools. Each serve runs as its own process
// and must end with status 0 on SIGTERM or SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/diskport/DiskFixture.h"
#include "tests/host/qvdisk/NbdTestClient.h"
#include "tests/host/qvdisk/ServeProcess.h"

namespace qvdisk::testing {
namespace {

// 16384 blocks of 512 bytes make 8388608 bytes. That number is also written out in the nbdinfo
// expectations below, so a change here must be carried there.
constexpr std::uint32_t kBlocks = 16384;  // 8 MiB: room for a FAT file system

// Opening at the end lets tellg give the size, so one read fetches the whole file. A file that
// cannot be opened yields no bytes instead of an exception, and the comparison with the expected
// contents then fails.
Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(in ? std::size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// The stream is a temporary, destroyed at the end of the statement. The file is therefore closed
// before an external program opens it.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The same seed gives the same bytes on every run, so a failure can be repeated. The last word is
// cut to fit: for size 12 the second step copies min(8, 12 - 8) = 4 bytes.
Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    Bytes out(size);
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = generator();
        std::memcpy(out.data() + at, &word, std::min<std::size_t>(8, size - at));
    }
    return out;
}

std::string fileText(const std::filesystem::path& path) {
    const Bytes bytes = fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

bool haveProgram(const char* name) {
    return runCommand(std::string("command -v ") + name + " >/dev/null").status == 0;
}

// Each test gets a fresh image, with the socket and scratch files in the image's own directory.
// The server is not started in SetUp, because tests pick its arguments and some read the image or
// serve it more than once.
class NbdClients : public ::testing::Test {
protected:
    // A missing program fails the test instead of skipping it, and the failed ASSERT keeps the
    // test body from running. The tools only the FAT test needs are checked there.
    void SetUp() override {
        for (const char* program : {"nbdinfo", "nbdcopy", "qemu-img"}) {
            ASSERT_TRUE(haveProgram(program)) << program << " is missing (scripts/setup.sh)";
        }
    }
    std::filesystem::path path(const char* name) const { return image_.dir() / name; }
    std::string socket() const { return path("nbd.sock").string(); }
    // An empty uri counts as a failed start. It is reported with EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    std::unique_ptr<ServeProcess> serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--unix", socket()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto process = std::make_unique<ServeProcess>(image_.path(), arguments);
        EXPECT_FALSE(process->uri().empty()) << process->output();
        return process;
    }
    // Reads the backing file directly, not through the server, so it shows what really reached the
    // image.
    Bytes image() const { return fileBytes(image_.path()); }

    TempImage image_{kBlocks};
};

TEST_F(NbdClients, NbdinfoShowsSizeBlockSizesAndFlags) {
    auto server = serve({"--export-name", "pictures"});
    // With a Unix socket the export name is the path of the URI and the socket goes in the query.
    EXPECT_EQ(server->uri(), "nbd+unix:///pictures?socket=" + socket());
    const CommandRun info = runCommand("nbdinfo --json '" + server->uri() + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    // The JSON is searched as plain text, so the space after each colon matters. The largest block
    // size, 33554432, is 32 MiB.
    for (const char* expected :
         {"\"export-name\": \"pictures\"", "\"export-size\": 8388608",
          "\"block_size_minimum\": 512", "\"block_size_preferred\": 4096",
          "\"block_size_maximum\": 33554432", "\"is_read_only\": false", "\"can_flush\": true",
          "\"can_fua\": true", "\"can_multi_conn\": true", "\"can_trim\": false"}) {
        EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;
    }
    // This URI names no export, so the name found in the output must come from the server's own
    // list. The quotes keep the shell from expanding the question mark.
    const CommandRun list = runCommand("nbdinfo --list 'nbd+unix://?socket=" + socket() + "'");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("pictures"), std::string::npos) << list.output;
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->output();
}

TEST_F(NbdClients, NbdcopyOutAndInIsByteIdentical) {
    // Both rounds use the same image, so the second one copies out the random bytes that the first
    // one copied in.
    for (const char* connections : {"1", "4"}) {
        SCOPED_TRACE(std::string("connections ") + connections);
        auto server = serve();
        const auto out = path("out.img");
        const CommandRun copyOut = runCommand(std::string("nbdcopy --connections=") + connections +
                                              " '" + server->uri() + "' " + out.string());
        ASSERT_EQ(copyOut.status, 0) << copyOut.output;
        EXPECT_EQ(fileBytes(out), image());

        const auto in = path("in.bin");
        // The seed is the character code of the digit, 49 for "1" and 52 for "4". The two rounds
        // write different data, and the second cannot pass on what the first left behind.
        const Bytes random = randomBytes(std::size_t(kBlocks) * 512, connections[0]);
        writeFile(in, random);
        const CommandRun copyIn = runCommand(std::string("nbdcopy --connections=") + connections +
                                             " " + in.string() + " '" + server->uri() + "'");
        ASSERT_EQ(copyIn.status, 0) << copyIn.output;
        // The server is stopped before the image is read, so the comparison covers everything it
        // wrote up to its end.
        EXPECT_EQ(server->stop(SIGTERM), 0) << server->output();
        EXPECT_TRUE(image() == random);
    }
}

TEST_F(NbdClients, QemuImgComparesAndConvertsBetweenExportAndFile) {
    auto server = serve();
    const std::string uri = "'" + server->uri() + "'";
    const auto copy = path("copy.img");
    const CommandRun convertOut =
        runCommand("qemu-img convert -f raw -O raw " + uri + " " + copy.string());
    ASSERT_EQ(convertOut.status, 0) << convertOut.output;
    EXPECT_EQ(fileBytes(copy), image());
    const CommandRun same =
        runCommand("qemu-img compare -f raw -F raw " + uri + " " + copy.string());
    EXPECT_EQ(same.status, 0) << same.output;

    // The copy file now differs from the export. It first proves that compare notices a
    // difference, then serves as the source for the way back.
    Bytes changed = randomBytes(std::size_t(kBlocks) * 512, 5);
    writeFile(copy, changed);
    const CommandRun differ =
        runCommand("qemu-img compare -f raw -F raw " + uri + " " + copy.string());
    // qemu-img compare returns 1 for differing images and a higher status for errors, so this also
    // rules out a compare that failed to run.
    EXPECT_EQ(differ.status, 1) << differ.output;
    // The -n option skips creating the target. The export already exists and can only be written
    // to.
    const CommandRun convertIn =
        runCommand("qemu-img convert -n -f raw -O raw " + copy.string() + " " + uri);
    ASSERT_EQ(convertIn.status, 0) << convertIn.output;
    const CommandRun nowSame =
        runCommand("qemu-img compare -f raw -F raw " + uri + " " + copy.string());
    EXPECT_EQ(nowSame.status, 0) << nowSame.output;
    // SIGINT has to end the server as cleanly as the SIGTERM used by the other tests here.
    EXPECT_EQ(server->stop(SIGINT), 0) << server->output();
    EXPECT_TRUE(image() == changed);
}

TEST_F(NbdClients, AReadOnlyExportRefusesNbdcopyAndKeepsTheImage) {
    // Taken before the server starts, so any change made while serving would show at the end.
    const Bytes before = image();
    auto server = serve({"--read-only"});
    const auto in = path("in.bin");
    writeFile(in, randomBytes(before.size(), 9));
    const CommandRun copyIn = runCommand("nbdcopy " + in.string() + " '" + server->uri() + "'");
    EXPECT_NE(copyIn.status, 0) << copyIn.output;
    // Besides the flag, this shows that the server still answers after the refused copy.
    const CommandRun info = runCommand("nbdinfo --json '" + server->uri() + "'");
    EXPECT_NE(info.output.find("\"is_read_only\": true"), std::string::npos) << info.output;
    EXPECT_EQ(server->stop(SIGTERM), 0) << server->output();
    EXPECT_TRUE(image() == before);
}

// One row of the address test. When serves is false, the process must announce no uri and end with
// a status other than 0.
struct Listening {
    const char* name;
    std::vector<std::string> arguments;
    bool serves;
};

TEST_F(NbdClients, TcpListensOnLoopbackUnlessAnyAddressIsAllowed) {
    const std::vector<Listening> rows = {
        {"loopback, a port of the system's choice", {"--tcp", "127.0.0.1:0"}, true},
        {"loopback by name", {"--tcp", "localhost:0"}, true},
        {"every address, not allowed", {"--tcp", "0.0.0.0:0"}, false},
        {"every address, allowed", {"--tcp", "0.0.0.0:0", "--listen-any"}, true},
        {"a malformed address", {"--tcp", "127.0.0.1"}, false},
    };
    for (const Listening& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {  // a failed ASSERT ends this case only
            ServeProcess server(image_.path(), row.arguments);
            if (!row.serves) {
                EXPECT_TRUE(server.uri().empty());
                EXPECT_NE(server.stop(SIGTERM), 0) << server.output();
                return;
            }
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            ASSERT_EQ(server.uri().rfind("nbd://", 0), 0u) << server.output();
            std::string uri = server.uri();
            if (uri.find("0.0.0.0") != std::string::npos) {
                uri.replace(uri.find("0.0.0.0"), 7, "127.0.0.1");
            }
            const CommandRun info = runCommand("nbdinfo --size '" + uri + "'");
            EXPECT_EQ(info.status, 0) << info.output;
            EXPECT_EQ(info.output, "8388608\n");
            EXPECT_EQ(server.stop(SIGTERM), 0) << server.output();
        }();
    }
}

// nbdfuse makes the export a file; the FAT tools format it and move files in
// and out; a second serve of the same image reads them back.
TEST_F(NbdClients, NbdfuseCarriesAFatFileSystem) {
    // A machine without a usable FUSE device skips the test, while a missing program below fails
    // it.
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "/dev/fuse is not usable here: nbdfuse cannot mount";
    }
    for (const char* program : {"nbdfuse", "mkfs.fat", "mcopy", "fsck.fat", "fusermount3"}) {
        ASSERT_TRUE(haveProgram(program)) << program << " is missing (scripts/setup.sh)";
    }
    const auto mount = path("mnt");
    std::filesystem::create_directory(mount);
    const auto pidFile = path("nbdfuse.pid");
    const auto disk = mount / "disk";
    const auto first = path("first.bin");
    const auto second = path("second.txt");
    // 300000 bytes do not fit in one FAT cluster, so the file needs a chain of them. The second
    // file is the tiny opposite case.
    writeFile(first, randomBytes(300000, 1));
    writeFile(second, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    {
        // The server is declared before the unmounter, so it is destroyed after it. Even when an
        // ASSERT leaves this block early, nbdfuse still has a server to disconnect from.
        auto server = serve();
        // Unmounted however the test ends, which also ends nbdfuse.
        struct Unmount {
            std::string mount;
            // After the explicit unmount below this one finds nothing mounted. Its status is
            // ignored and -q keeps it quiet.
            ~Unmount() { runCommand("fusermount3 -u -q " + mount); }
        } unmount{mount.string()};
        // nbdfuse stays in the foreground; its pid file says when the file is there.
        const CommandRun started =
            runCommand("nbdfuse -P " + pidFile.string() + " " + disk.string() + " '" +
                       server->uri() + "' >" + path("nbdfuse.log").string() + " 2>&1 &");
        // The command ends in an ampersand, so status 0 says only that the shell launched it.
        // Whether nbdfuse came up is decided by the pid file, and its log is shown if that never
        // appears.
        ASSERT_EQ(started.status, 0) << started.output;
        // Waits at most 500 times 20 ms, about 10 s.
        for (int i = 0; i < 500 && !std::filesystem::exists(pidFile); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::filesystem::exists(pidFile)) << fileText(path("nbdfuse.log"));
        const CommandRun format = runCommand("mkfs.fat " + disk.string());
        EXPECT_EQ(format.status, 0) << format.output;
        // Goes in front of the command as an environment setting and turns off the mtools sanity
        // checks on the disk's geometry.
        const std::string tool = "MTOOLS_SKIP_CHECK=1 ";
        const CommandRun in = runCommand(tool + "mcopy -i " + disk.string() + " " + first.string() +
                                         " " + second.string() + " ::/");
        EXPECT_EQ(in.status, 0) << in.output;
        // The -n option overwrites without asking, so mcopy cannot stop at a prompt.
        const CommandRun out = runCommand(tool + "mcopy -n -i " + disk.string() + " ::/first.bin " +
                                          path("first.out").string());
        EXPECT_EQ(out.status, 0) << out.output;
        EXPECT_EQ(fileBytes(path("first.out")), fileBytes(first));
        // With -n fsck.fat changes nothing, so status 0 means it found nothing to repair.
        const CommandRun check = runCommand("fsck.fat -n " + disk.string());
        EXPECT_EQ(check.status, 0) << check.output;
        const CommandRun unmounted = runCommand("fusermount3 -u " + mount.string());
        EXPECT_EQ(unmounted.status, 0) << unmounted.output;
        // nbdfuse disconnects (and flushes) as it exits.
        for (int i = 0;
             i < 300 && runCommand("kill -0 $(cat " + pidFile.string() + ")").status == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(server->stop(SIGTERM), 0) << server->output();
    }
    // A new process has only the image file to read from, so what it serves must have been stored
    // there by the first one.
    auto again = serve();
    const auto copy = path("again.img");
    const CommandRun copied = runCommand("nbdcopy '" + again->uri() + "' " + copy.string());
    ASSERT_EQ(copied.status, 0) << copied.output;
    // mcopy works on the file that nbdcopy made, so this half needs no mount.
    const CommandRun back = runCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + copy.string() +
                                       " ::/second.txt " + path("second.out").string());
    EXPECT_EQ(back.status, 0) << back.output;
    EXPECT_EQ(fileBytes(path("second.out")), fileBytes(second));
    const CommandRun check = runCommand("fsck.fat -n " + copy.string());
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(again->stop(SIGTERM), 0) << again->output();
}

}  // namespace
}  // namespace qvdisk::testing
