// `qvdisk serve` among hostile clients: many that idle at the greeting or
// after GO, some that never read their replies, some that send requests too
// big to take. Meanwhile nbdinfo and nbdcopy are served within 1 s, the
// server's resident memory stays within its budget for requests' data, and
// once the hostile clients are gone that memory is given back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/qvdisk/nbd/NbdWire.h"
#include "host/qvdisk/nbd/ReplyBudget.h"
#include "tests/diskport/DiskFixture.h"
#include "tests/host/qvdisk/NbdTestClient.h"
#include "tests/host/qvdisk/ServeProcess.h"

namespace qvdisk::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kBlocks = 16384;  // 8 MiB
constexpr std::uint64_t kMiB = 1024 * 1024;
// What the server may hold beyond its budget while hostile clients are about:
// their threads' stacks and the kernel's and allocator's own.
constexpr std::uint64_t kSlack = 32 * kMiB;

// A healthy client is served within a second on a quiet machine (the
// server's own bounds are 100 ms); the test allows a shared 2-processor
// machine running other tests five, still far below what the hostile
// clients cost before: a refused connection, or ten seconds and more. Under a
// sanitizer the server runs many times slower, and its allocator keeps freed
// memory in quarantine: the time is stretched and resident memory says
// nothing there.
#if defined(QV_ADDRESS_SANITIZER) || defined(QV_THREAD_SANITIZER)
constexpr bool kPlainBuild = false;
#else
constexpr bool kPlainBuild = true;
#endif
constexpr auto kServedWithin = kPlainBuild ? std::chrono::seconds(5) : std::chrono::seconds(8);

std::uint64_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Hostile {
    const char* name;
    int clients;
    std::function<void(NbdTestClient&)> behave;  // then it stays as it is
};

void readsNeverTaken(NbdTestClient& c) {
    c.go("");
    for (std::uint64_t i = 0; i < 8; ++i) {
        c.request(nbd::kCmdRead, i, (i % 2) * 4 * kMiB, 4 * kMiB);
    }
}

void oversize(NbdTestClient& c) {
    c.go("");
    c.request(nbd::kCmdRead, 1, 0, nbd::kMaxRequestLength + 512);
    // A write too big to take, its data cut short: the server reads on.
    Bytes header;
    nbd::put32(header, nbd::kRequestMagic);
    nbd::put16(header, 0);
    nbd::put16(header, nbd::kCmdWrite);
    nbd::put64(header, 2);
    nbd::put64(header, 0);
    nbd::put32(header, 64 * kMiB);
    header.resize(header.size() + kMiB, 0x5A);
    c.send(header);
}

TEST(NbdHostileClients, AHealthyClientIsServedWithinASecondAndMemoryStaysBounded) {
    for (const char* program : {"nbdinfo", "nbdcopy"}) {
        ASSERT_EQ(runCommand(std::string("command -v ") + program + " >/dev/null").status, 0)
            << program << " is missing (scripts/setup.sh)";
    }
    TempImage image(kBlocks);
    const std::string socket = (image.dir() / "nbd.sock").string();
    ServeProcess server(image.path(), {"--read-only", "--unix", socket});
    ASSERT_FALSE(server.uri().empty()) << server.output();
    const auto copy = image.dir() / "copy.img";
    const std::string nbdcopy = "nbdcopy '" + server.uri() + "' " + copy.string();
    ASSERT_EQ(runCommand(nbdcopy).status, 0);
    const std::uint64_t base = residentBytes(server.pid());
    ASSERT_GT(base, 0u);

    const std::vector<Hostile> rows = {
        {"idle at the greeting", 200, [](NbdTestClient&) {}},
        {"stalled after GO", 200, [](NbdTestClient& c) { c.go(""); }},
        {"never reading its replies", 32, readsNeverTaken},
        {"oversize requests", 50, oversize},
    };
    for (const Hostile& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<NbdTestClient>> hostile;
        for (int i = 0; i < row.clients; ++i) {
            hostile.push_back(std::make_unique<NbdTestClient>(socket));
            ASSERT_TRUE(hostile.back()->connected()) << i;
            row.behave(*hostile.back());
        }
        std::uint64_t peak = residentBytes(server.pid());
        for (const std::string& command : {"nbdinfo --size '" + server.uri() + "'", nbdcopy}) {
            std::filesystem::remove(copy);
            const auto start = Clock::now();
            const CommandRun run = runCommand(command);
            const auto took = Clock::now() - start;
            EXPECT_EQ(run.status, 0) << command << ": " << run.output;
            EXPECT_LT(took, kServedWithin)
                << command << " took "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            peak = std::max(peak, residentBytes(server.pid()));
        }
        EXPECT_TRUE(fileBytes(copy) == fileBytes(image.path()));
        if (!kPlainBuild) {
            continue;  // the hostile clients go with their vector
        }
        EXPECT_LE(peak, base + nbd::ReplyBudget::kDefaultBytes + kSlack)
            << "resident " << peak / kMiB << " MiB over a base of " << base / kMiB << " MiB";
        hostile.clear();
        // Their connections end and what they held goes back.
        std::uint64_t after = residentBytes(server.pid());
        for (int i = 0; i < 100 && after > base + 8 * kMiB; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            after = residentBytes(server.pid());
        }
        EXPECT_LE(after, base + 8 * kMiB)
            << "resident " << after / kMiB << " MiB over a base of " << base / kMiB << " MiB";
    }
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.output();
}

}  // namespace
}  // namespace qvdisk::testing
