// Requests to the NBD export: the bad-input table, several clients with many
// requests in flight, a client gone in the middle of a request and a stop
// while requests are in flight.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "host/qvdisk/nbd/NbdWire.h"
#include "tests/host/qvdisk/NbdFixture.h"

namespace qvdisk::testing {
namespace {

// Sends NBD requests to a served disk image and holds three things against each other: the error
// and cookie of the reply, the data behind a good read, and the image file read directly. A test
// starts serving, takes a client, sends requests and then reads replies from the same stream, so a
// read's data has to be received before the next reply can be parsed. Faults and held completions
// are set on the simulated disk and storage before the request that should meet them.
constexpr std::uint64_t kDiskBytes = std::uint64_t(kImageBlocks) * 512;
constexpr std::uint64_t kClosed = ~0ull;  // the row expects the connection closed

// Multiplying by 29 alone repeats every 256 bytes, which would make all blocks alike, so the block
// number i >> 9 is added to tell neighbours apart. With seed 7, byte 1 is 29 + 707 = 736, kept as
// 224, while byte 513 comes out as 225. Blocks 256 apart are equal again.
Bytes pattern(std::size_t bytes, unsigned seed) {
    Bytes data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<std::uint8_t>((i * 29 + seed * 101 + (i >> 9)) & 0xFF);
    }
    return data;
}

class NbdRequests : public NbdServing {
protected:
    // One request on its own connection: its error, or kClosed.
    std::uint64_t answerTo(std::uint16_t type, std::uint64_t offset, std::uint32_t length,
                           std::uint16_t flags, const Bytes& payload,
                           std::uint32_t magic = nbd::kRequestMagic) {
        auto c = transmitting();
        // The 28-byte header is put together by hand, since request() takes no magic: magic,
        // flags, type, cookie, offset, length, in network byte order.
        Bytes out = be32(magic);
        nbd::put16(out, flags);
        nbd::put16(out, type);
        nbd::put64(out, 99);
        nbd::put64(out, offset);
        nbd::put32(out, length);
        out.insert(out.end(), payload.begin(), payload.end());
        c->send(out);
        const auto reply = c->reply();
        if (!reply) {
            // No reply on a connection that is not seen to close gives kClosed - 1, which no row
            // expects, so a silent server can't pass for one that closed. Errors on the wire have
            // 32 bits, so neither value can be mistaken for one.
            return c->closedByServer() ? kClosed : kClosed - 1;
        }
        EXPECT_EQ(reply->cookie, 99u);
        if (reply->error == 0 && type == nbd::kCmdRead) {
            EXPECT_EQ(c->receive(length),
                      readImage(image_.path(), std::uint32_t(offset / 512), length / 512));
        }
        return reply->error;
    }
};

struct BadInput {
    const char* name;
    std::function<void(sim::ScsiDisk&)> fault;
    std::uint16_t type;
    std::uint64_t offset;
    std::uint32_t length;
    std::uint16_t flags;
    // Bytes sent after the header, kept apart from length: the medium-error write has 0 here and
    // gets its data in the loop.
    std::size_t payload;
    std::uint64_t expected;  // an NBD error or kClosed
    std::uint32_t magic = nbd::kRequestMagic;
};

const auto kNoFault = [](sim::ScsiDisk&) {};

TEST_F(NbdRequests, BadInputGetsAClearAnswerAndChangesNothing) {
    ASSERT_NO_THROW(startServing());
    // The offset ~0ull - 511 is 2^64 - 512, a block boundary; with 512 added the end wraps to 0,
    // so a check of the sum alone would let it through. The medium errors lie inside their
    // requests: 8192 / 512 is block 16 and 128 blocks reach 143, past 20; the write covers blocks
    // 0..1023, past 300. The write across the end starts 128 blocks before it and is 384 long, so
    // 256 blocks have no place on the disk.
    const std::vector<BadInput> rows = {
        {"read past the end", kNoFault, nbd::kCmdRead, kDiskBytes - 512, 1024, 0, 0, nbd::kEinval},
        {"write past the end", kNoFault, nbd::kCmdWrite, kDiskBytes - 512, 1024, 0, 1024,
         nbd::kEinval},
        {"read at an offset beyond 2^63", kNoFault, nbd::kCmdRead, ~0ull - 511, 512, 0, 0,
         nbd::kEinval},
        {"read off a block boundary", kNoFault, nbd::kCmdRead, 100, 512, 0, 0, nbd::kEinval},
        {"write of part of a block", kNoFault, nbd::kCmdWrite, 512, 100, 0, 100, nbd::kEinval},
        {"read of nothing", kNoFault, nbd::kCmdRead, 0, 0, 0, 0, nbd::kEinval},
        {"a command not offered (trim)", kNoFault, 4, 0, 512, 0, 0, nbd::kEinval},
        {"an unknown command flag", kNoFault, nbd::kCmdRead, 0, 512, 0x40, 0, nbd::kEinval},
        {"write to a disk that reports write protection",
         [](sim::ScsiDisk& d) { d.failNextWith(SCSI_SENSE_DATA_PROTECT); }, nbd::kCmdWrite, 4096,
         4096, 0, 4096, nbd::kEperm},
        {"read over a medium error", [](sim::ScsiDisk& d) { d.setMediumErrorAt(20); },
         nbd::kCmdRead, 8192, 65536, 0, 0, nbd::kEio},
        {"write over a medium error", [](sim::ScsiDisk& d) { d.setMediumErrorAt(300); },
         nbd::kCmdWrite, 0, 512 * 1024, 0, 0, nbd::kEio},
        // Whole pieces of these lie on the disk; none of them may be written.
        {"write across the end, its first 64 KiB inside", kNoFault, nbd::kCmdWrite,
         kDiskBytes - 65536, 3 * 65536, 0, 3 * 65536, nbd::kEinval},
        {"read across the end, its first 64 KiB inside", kNoFault, nbd::kCmdRead,
         kDiskBytes - 65536, 2 * 65536, 0, 0, nbd::kEinval},
        {"read over 32 MiB", kNoFault, nbd::kCmdRead, 0, nbd::kMaxRequestLength + 512, 0, 0,
         nbd::kEoverflow},
        {"a bad request magic", kNoFault, nbd::kCmdRead, 0, 512, 0, 0, kClosed, 0x25609514},
    };
    // Writes that fail on a medium error may have written the blocks before
    // it: those rows carry the image's own bytes, so nothing changes either way.
    for (const BadInput& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes before = imageBytes();
        row.fault(disk());
        Bytes payload = pattern(row.payload, 7);
        if (row.expected == nbd::kEio && row.type == nbd::kCmdWrite) {
            payload.assign(before.begin() + std::ptrdiff_t(row.offset),
                           before.begin() + std::ptrdiff_t(row.offset + row.length));
        }
        EXPECT_EQ(answerTo(row.type, row.offset, row.length, row.flags, payload, row.magic),
                  row.expected);
        disk().setMediumErrorAt(std::nullopt);
        EXPECT_EQ(imageBytes(), before);
        // The export still serves, on a fresh connection.
        EXPECT_EQ(answerTo(nbd::kCmdRead, 0, 4096, 0, {}), 0u);
    }
}

// A request too big to take is answered and the connection goes on: a
// write's data is read past, whatever its size, and lands nowhere.
TEST_F(NbdRequests, OversizeRequestsGetEoverflowAndTheConnectionGoesOn) {
    ASSERT_NO_THROW(startServing());
    const Bytes before = imageBytes();
    auto c = transmitting();
    const std::uint32_t over = nbd::kMaxRequestLength + 512;
    ASSERT_TRUE(c->request(nbd::kCmdRead, 1, 0, over));
    // The full payload is sent although it will be refused. If the server skipped one byte too few
    // or too many, it would look for the next header in the wrong place and request 3 would fail.
    ASSERT_TRUE(c->request(nbd::kCmdWrite, 2, 0, over, 0, pattern(over, 3)));
    ASSERT_TRUE(c->request(nbd::kCmdRead, 3, 4096, 4096));
    for (const std::uint64_t cookie : {1u, 2u}) {
        const auto reply = c->reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->cookie, cookie);
        EXPECT_EQ(reply->error, nbd::kEoverflow);
    }
    const auto reply = c->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->cookie, 3u);
    EXPECT_EQ(reply->error, 0u);
    EXPECT_EQ(c->receive(4096), readImage(image_.path(), 8, 8));
    EXPECT_EQ(imageBytes(), before);
}

TEST_F(NbdRequests, AReadOnlyExportRefusesWritesWithEperm) {
    for (const bool writeProtected : {false, true}) {
        SCOPED_TRACE(writeProtected ? "write-protected image" : "--read-only");
        ASSERT_NO_THROW(startServing(!writeProtected, writeProtected));
        const Bytes before = imageBytes();
        auto c = client();
        std::uint16_t flags = 0;
        ASSERT_TRUE(c->go("disk", nullptr, &flags));
        EXPECT_NE(flags & nbd::kReadOnly, 0);
        // Both writes use one connection, so the 4096 bytes of the refused first one must be
        // consumed before the second can be understood.
        for (const std::uint16_t commandFlags : {std::uint16_t(0), nbd::kCmdFlagFua}) {
            ASSERT_TRUE(c->request(nbd::kCmdWrite, 5, 0, 4096, commandFlags, pattern(4096, 1)));
            const auto reply = c->reply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->error, nbd::kEperm);
        }
        EXPECT_EQ(imageBytes(), before);
        stopServing();
    }
}

TEST_F(NbdRequests, WritesLandAndFlushAndFuaSyncTheImage) {
    ASSERT_NO_THROW(startServing());
    auto c = transmitting();
    const Bytes data = pattern(200 * 1024, 3);  // four SRBs, the last one short
    ASSERT_TRUE(c->request(nbd::kCmdWrite, 1, 64 * 512, std::uint32_t(data.size()), 0, data));
    auto reply = c->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error, 0u);
    EXPECT_EQ(readImage(image_.path(), 64, 400), data);
    // Counted after the plain write, so that only the flush and the FUA write can raise it, by one
    // each.
    const std::uint64_t syncs = disk().syncs();
    ASSERT_TRUE(c->request(nbd::kCmdFlush, 2, 0, 0));
    reply = c->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error, 0u);
    EXPECT_EQ(disk().syncs(), syncs + 1);
    ASSERT_TRUE(c->request(nbd::kCmdWrite, 3, 0, 512, nbd::kCmdFlagFua, pattern(512, 4)));
    reply = c->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error, 0u);
    EXPECT_EQ(disk().syncs(), syncs + 2);
    EXPECT_EQ(readImage(image_.path(), 0, 1), pattern(512, 4));
}

// Several clients at once, each with many requests in flight: every reply
// carries the cookie of its own request and reads see the right bytes.
TEST_F(NbdRequests, SeveralClientsWithManyRequestsInFlight) {
    ASSERT_NO_THROW(startServing());
    constexpr int kClients = 3;
    constexpr int kEach = 24;
    constexpr std::uint32_t kRegion = 256 * 1024;  // one per client, in 16 KiB requests
    std::vector<std::thread> clients;
    // One element per thread: each thread touches only its own, so no lock is needed, and the sums
    // are read after the joins.
    std::vector<int> failures(kClients, 0);
    for (int id = 0; id < kClients; ++id) {
        clients.emplace_back([this, id, &failures] {
            auto c = transmitting();
            const Bytes mine = pattern(kRegion, unsigned(id) + 10);
            const std::uint64_t base = std::uint64_t(id) * kRegion;
            std::map<std::uint64_t, int> expected;  // cookie -> index (negative: a read)
            for (int i = 0; i < kEach; ++i) {
                const std::uint32_t piece = 16 * 1024;
                // Indexes 0..15 write the region once from start to end; 16..23 read eight pieces,
                // 16 again giving offset 0.
                const std::uint64_t at = (i % 16) * std::uint64_t(piece);
                // The client's id sits in the upper half, so client 2's request 5 has cookie
                // 0x200000005, and a reply sent to the wrong client isn't found in its map.
                const std::uint64_t cookie = (std::uint64_t(id) << 32) | std::uint64_t(i);
                if (i < 16) {
                    Bytes payload(mine.begin() + std::ptrdiff_t(at),
                                  mine.begin() + std::ptrdiff_t(at + piece));
                    failures[id] +=
                        !c->request(nbd::kCmdWrite, cookie, base + at, piece, 0, payload);
                } else {
                    // Reads of the far end of the disk, which nobody writes.
                    failures[id] +=
                        !c->request(nbd::kCmdRead, cookie, kDiskBytes - kRegion + at, piece);
                }
                // The index is stored as it is; 16 and above means a read.
                expected[cookie] = i;
            }
            for (int i = 0; i < kEach; ++i) {
                const auto reply = c->reply();
                // Replies may come in any order, so the cookie is looked up; one already answered
                // has been erased and counts as unknown. The check has to come before operator[],
                // which would insert an unknown cookie with index 0.
                if (!reply || reply->error != 0 || expected.count(reply->cookie) == 0) {
                    ++failures[id];
                    return;
                }
                const int index = expected[reply->cookie];
                expected.erase(reply->cookie);
                if (index >= 16) {
                    const std::uint64_t at = kDiskBytes - kRegion + (index % 16) * 16 * 1024;
                    failures[id] += c->receive(16 * 1024) !=
                                    readImage(image_.path(), std::uint32_t(at / 512), 32);
                }
            }
            failures[id] += !expected.empty();
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    for (int id = 0; id < kClients; ++id) {
        EXPECT_EQ(failures[id], 0) << "client " << id;
        EXPECT_EQ(readImage(image_.path(), std::uint32_t(id) * kRegion / 512, kRegion / 512),
                  pattern(kRegion, unsigned(id) + 10));
    }
    EXPECT_GE(storage().maxInFlight(), 1u);
}

TEST_F(NbdRequests, AClientGoneMidRequestDisturbsNothingElse) {
    ASSERT_NO_THROW(startServing());
    const Bytes before = imageBytes();
    auto bystander = transmitting();
    {
        auto gone = transmitting();
        Bytes out;
        nbd::put32(out, nbd::kRequestMagic);
        nbd::put16(out, 0);
        nbd::put16(out, nbd::kCmdWrite);
        nbd::put64(out, 1);
        nbd::put64(out, 0);
        nbd::put32(out, 65536);
        // The header promises 65536 bytes and 30000 follow, 58 whole blocks and a part of one; not
        // even the whole ones may reach the image.
        const Bytes half = pattern(30000, 9);
        out.insert(out.end(), half.begin(), half.end());
        ASSERT_TRUE(gone->send(out));
    }  // hangs up with the write's data half sent
    {
        auto reading = transmitting();
        ASSERT_TRUE(reading->request(nbd::kCmdRead, 2, 0, 1024 * 1024));
    }  // hangs up before its answer
    ASSERT_TRUE(bystander->request(nbd::kCmdRead, 3, 512, 512));
    const auto reply = bystander->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->cookie, 3u);
    EXPECT_EQ(bystander->receive(512), readImage(image_.path(), 1, 1));
    EXPECT_EQ(imageBytes(), before);
}

TEST_F(NbdRequests, DisconnectAnswersWhatCameBeforeIt) {
    ASSERT_NO_THROW(startServing());
    auto c = transmitting();
    const Bytes data = pattern(65536, 5);
    ASSERT_TRUE(c->request(nbd::kCmdWrite, 1, 65536, 65536, 0, data));
    // Sent before the write's reply is read, so the server may find the disconnect waiting while
    // the write is still under way.
    ASSERT_TRUE(c->request(nbd::kCmdDisc, 2, 0, 0));
    const auto reply = c->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->cookie, 1u);
    EXPECT_EQ(reply->error, 0u);
    // The disconnect itself gets no reply: closedByServer() is false if anything more arrives.
    EXPECT_TRUE(c->closedByServer());
    EXPECT_EQ(readImage(image_.path(), 128, 128), data);
}

// A stop while the disk holds a request: the request is answered, then the
// connection closes and serve() returns.
TEST_F(NbdRequests, StopFinishesTheRequestsInFlight) {
    ASSERT_NO_THROW(startServing());
    auto c = transmitting();
    // Held before the request is sent, or the read could finish before the stop.
    storage().setHoldCompletions(true);
    ASSERT_TRUE(c->request(nbd::kCmdRead, 11, 4096, 4096));
    // Waits until storage has the request; a stop before that might find nothing in flight.
    ASSERT_TRUE(storage().waitHeld(1, kWait));
    server().stop();
    storage().setHoldCompletions(false);
    const auto reply = c->reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->cookie, 11u);
    EXPECT_EQ(reply->error, 0u);
    EXPECT_EQ(c->receive(4096), readImage(image_.path(), 8, 8));
    EXPECT_TRUE(c->closedByServer());
    // Returns only once the serving thread has ended, so a serve() that goes on would hang the
    // test here.
    serving_.join();
}

}  // namespace
}  // namespace qvdisk::testing
