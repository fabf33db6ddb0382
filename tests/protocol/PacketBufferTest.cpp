/*
 * Pins down the behaviour of PacketBuffer, a growable byte block whose length is also its read and
 * write cursor. Numbers travel as one byte per hex digit, top bit set, most significant digit
 * first. Since puts and gets move the same cursor, a test that writes and then reads has to set it
 * back with setLength in between. The later tests cover the edges: when a put enlarges the block,
 * what a read past its end yields, and what is left after a failed allocation.
 */
#include "protocol/PacketBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "protocol/PtpCommErrors.h"

namespace {

// Takes the bytes from the start up to the cursor, so it shows what was written only while the
// cursor still stands behind the last put. After setLength(0) it would return nothing.
std::vector<std::uint8_t> bytesOf(const PacketBuffer& buffer) {
    return {buffer.data(), buffer.data() + buffer.length()};
}

// A buffer holding bytes, cursor at 0.
void load(PacketBuffer& buffer, const std::vector<std::uint8_t>& bytes) {
    buffer.reserve(600);
    // A reused buffer may have its cursor anywhere, and putBytes writes at the cursor.
    buffer.setLength(0);
    buffer.putBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // Moves only the cursor. The bytes stay in the block, ready for the getters.
    buffer.setLength(0);
}

TEST(PacketBufferTest, NewBufferIsEmpty) {
    PacketBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
}

struct Put16Case {
    std::uint32_t value;
    std::vector<std::uint8_t> bytes;
};

TEST(PacketBufferTest, Put16WritesFourNibblesMostSignificantFirst) {
    const std::vector<Put16Case> cases = {
        {0x1234, {0x81, 0x82, 0x83, 0x84}},     {0x0000, {0x80, 0x80, 0x80, 0x80}},
        {0xFFFF, {0x8F, 0x8F, 0x8F, 0x8F}},     {0xABCD, {0x8A, 0x8B, 0x8C, 0x8D}},
        {0x12345678, {0x85, 0x86, 0x87, 0x88}},  // only the low 16 bits
    };
    for (const auto& c : cases) {
        PacketBuffer buffer;
        buffer.reserve(600);
        buffer.put16(c.value);
        EXPECT_EQ(bytesOf(buffer), c.bytes) << std::hex << c.value;
    }
}

TEST(PacketBufferTest, Put7SetsTheTopBitAndKeepsSevenBits) {
    // The value is cut to seven bits before the top bit is set, so 0x41 and 0xC1 both give 0xC1,
    // while 0x80 loses its one set bit and gives 0x80 again, the same as 0x00.
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> cases = {
        {0x41, 0xC1}, {0xC1, 0xC1}, {0x00, 0x80}, {0x7F, 0xFF}, {0x80, 0x80}};
    for (const auto& [value, byte] : cases) {
        PacketBuffer buffer;
        buffer.reserve(600);
        buffer.put7(value);
        EXPECT_EQ(bytesOf(buffer), std::vector<std::uint8_t>{byte}) << value;
    }
}

TEST(PacketBufferTest, GettersDecodeNibblesAndAdvance) {
    PacketBuffer buffer;
    load(buffer,
         {0x06, 0x8F, 0x8A, 0x8B, 0x8C, 0x8D, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x80});
    // The first byte lacks the top bit and still decodes to 6: getters mask that bit off and do
    // not require it. The cursor ends at 1 + 1 + 4 + 8 = 14.
    EXPECT_EQ(buffer.get7(), 6);
    EXPECT_EQ(buffer.get7(), 0x0F);
    EXPECT_EQ(buffer.get16(), 0xABCD);
    EXPECT_EQ(buffer.get32(), 0x10u);
    EXPECT_EQ(buffer.length(), 14u);
}

TEST(PacketBufferTest, GettersTakeSevenBitsWithoutCheckingTheDigit) {
    PacketBuffer buffer;
    // 0xFF carries 0x7F: bits above the digit spill into the next position.
    load(buffer, {0x80, 0x80, 0x81, 0xFF, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88});
    // The digits are combined with OR, not added: 0x10 | 0x7F is 0x7F, where a sum would be 0x8F.
    // The spilled bits must not disturb the following get32 either, which starts at the fifth
    // byte.
    EXPECT_EQ(buffer.get16(), static_cast<std::uint16_t>((1 << 4 | 0x7F)));
    EXPECT_EQ(buffer.get32(), 0x12345678u);
}

TEST(PacketBufferTest, EncodingRoundTrips) {
    PacketBuffer buffer;
    buffer.reserve(600);
    const std::uint16_t values[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x0F0F};
    for (const auto value : values) {
        buffer.put16(value);
    }
    buffer.setLength(0);
    for (const auto value : values) {
        EXPECT_EQ(buffer.get16(), value);
    }
}

TEST(PacketBufferTest, GetBytesUsesOnlyTheLowEightBitsOfTheCount) {
    PacketBuffer buffer;
    std::vector<std::uint8_t> source(300);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(i);
    }
    load(buffer, source);
    // 300 is 0x12C, and its low eight bits are 0x2C, or 44. The 0xEE filling differs from the
    // source's byte 44, so a copy that ran on would show.
    std::vector<std::uint8_t> out(300, 0xEE);
    buffer.getBytes(out.data(), 300);
    EXPECT_EQ(buffer.length(), 44u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 44, source.begin()));
    EXPECT_EQ(out[44], 0xEE);  // nothing written past 44
}

TEST(PacketBufferTest, SkipReturnsTheByteAtThePositionThenAdvances) {
    PacketBuffer buffer;
    load(buffer, {1, 2, 3, 4, 5});
    buffer.setLength(2);
    std::uint8_t* at = buffer.skip(3);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at, buffer.data() + 2);
    EXPECT_EQ(*at, 3);
    EXPECT_EQ(buffer.length(), 5u);
}

TEST(PacketBufferTest, ReserveCopiesKeptBytesAndLeavesThePosition) {
    PacketBuffer buffer;
    load(buffer, {1, 2, 3, 4, 5, 6, 7, 8});
    buffer.setLength(8);
    // Shrinks the block below the cursor. The position stays at 8, outside the four bytes left, so
    // whoever shrinks a buffer must reset the cursor before using bytes up to length().
    buffer.reserve(4);
    EXPECT_EQ(buffer.capacity(), 4u);
    EXPECT_EQ(buffer.length(), 8u);  // not adjusted
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + 4),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));

    buffer.reserve(1000);
    EXPECT_EQ(buffer.capacity(), 1000u);
    // Only the four bytes that survived the shrink are compared; growing again does not bring back
    // bytes 5 to 8, and the contents of the new part are not specified here.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + 4),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));

    buffer.reserve(0);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(PacketBufferTest, PutGrowsByHalfWhenTheValueWouldReachTheEnd) {
    struct Case {
        std::uint32_t position;
        bool wide;  // put16 or put7
        std::uint32_t capacityAfter;
    };
    // A put16 needs four bytes and a put7 one. The block grows when position plus width is at
    // least the capacity, and 600 then becomes 600 + 300 = 900.
    const std::vector<Case> cases = {
        {598, true, 900},   // 602 >= 600
        {596, true, 900},   // 600 >= 600: an exact fit grows too
        {595, true, 600},   // 599 < 600
        {599, false, 900},  // 600 >= 600
        {598, false, 600},
    };
    for (const auto& c : cases) {
        PacketBuffer buffer;
        buffer.reserve(600);
        // A marker at the front, far from the cursor, shows whether growing carried the old
        // contents into the new block.
        buffer.data()[0] = 0x5A;
        buffer.setLength(c.position);
        if (c.wide) {
            buffer.put16(0x1234);
        } else {
            buffer.put7(0x41);
        }
        EXPECT_EQ(buffer.capacity(), c.capacityAfter) << c.position;
        EXPECT_EQ(buffer.data()[0], 0x5A);  // kept across the move
        EXPECT_EQ(buffer.data()[c.position], c.wide ? 0x81 : 0xC1);
        EXPECT_EQ(buffer.length(), c.position + (c.wide ? 4 : 1));
    }
}

TEST(PacketBufferTest, PutsNeverWriteOutsideTheBlock) {
    // An empty buffer, a cursor set far past the end, raw bytes beyond the
    // capacity: each write still lands inside a block large enough for it.
    PacketBuffer empty;
    // Half of a zero capacity adds nothing, so growth must also take account of the bytes needed.
    // The same holds below, where 900 would still be too small for a cursor at 5000.
    empty.put16(0xBEEF);
    EXPECT_EQ(bytesOf(empty), (std::vector<std::uint8_t>{0x8B, 0x8E, 0x8E, 0x8F}));

    PacketBuffer far;
    far.reserve(600);
    far.setLength(5000);
    far.put7(1);
    EXPECT_GT(far.capacity(), 5000u);
    EXPECT_EQ(far.data()[5000], 0x81);

    PacketBuffer raw;
    raw.reserve(8);
    raw.setLength(6);
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    raw.putBytes(bytes, 5);
    EXPECT_GE(raw.capacity(), 11u);
    EXPECT_EQ(std::memcmp(raw.data() + 6, bytes, 5), 0);
}

TEST(PacketBufferTest, DecodingPastTheBlockYieldsZerosAndAdvances) {
    PacketBuffer buffer;
    buffer.reserve(6);
    const std::uint8_t bytes[6] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    // Fills the block exactly and must leave the capacity at 6: unlike put16, putBytes does not
    // grow on an exact fit. The checks on the end of the block below depend on this.
    buffer.putBytes(bytes, 6);

    buffer.setLength(4);
    // Digits 5 and 6 are real and the two missing ones count as zero, so the result is 0x5600 and
    // not 0x56. The cursor moves the full four places all the same.
    EXPECT_EQ(buffer.get16(), 0x5600);  // two bytes inside, two past the end
    EXPECT_EQ(buffer.length(), 8u);
    EXPECT_EQ(buffer.get7(), 0);
    EXPECT_EQ(buffer.get32(), 0u);
    EXPECT_EQ(buffer.length(), 17u);

    buffer.setLength(5);
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    buffer.getBytes(out, 4);
    EXPECT_EQ(out[0], 0x86);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(buffer.length(), 9u);

    buffer.setLength(4);
    EXPECT_EQ(buffer.skip(2), buffer.data() + 4);  // ends exactly at the end
    buffer.setLength(4);
    // A null result still advances the cursor, from 4 to 7, so record decoders keep their field
    // positions even in a reply that is too short.
    EXPECT_EQ(buffer.skip(3), nullptr);  // would leave the block
    EXPECT_EQ(buffer.length(), 7u);
    EXPECT_EQ(buffer.skip(0), nullptr);  // cursor already outside

    PacketBuffer none;
    EXPECT_EQ(none.get16(), 0);
    EXPECT_EQ(none.skip(0), nullptr);
}

#if !defined(QV_ADDRESS_SANITIZER) && !defined(QV_THREAD_SANITIZER)
// Runs in a child whose address space is capped, so that the allocation
// fails for real. (The sanitizers' allocators abort instead of failing.)
TEST(PacketBufferTest, ReserveThatCannotAllocateThrowsNoMemoryAndKeepsTheBuffer) {
    // The address space limit cannot be raised again by an ordinary process, so it is set in a
    // child and the test process keeps its own. The child reports through its exit code, because a
    // failed EXPECT there would not reach the parent.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) {
                pages = 0;
            }
            std::fclose(statm);
        }
        // The first number in statm is the current address space in pages. Adding 64 MiB leaves
        // room for small allocations but not for the 1 GiB asked for below.
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
        const rlimit cap{limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) {
            // _exit skips exit handlers and does not flush stdio buffers copied by fork, which
            // would print the parent's pending output twice. Code 10 means the cap could not be
            // set, 11 that reserve did not throw, 12 that the error or the kept contents were
            // wrong.
            _exit(10);
        }
        PacketBuffer buffer;
        buffer.reserve(16);
        buffer.putBytes("abc", 3);
        try {
            buffer.reserve(1u << 30);
            _exit(11);
        } catch (_PTPCommErrors error) {
            const bool kept = error == PTP_COMM_NO_MEMORY && buffer.capacity() == 16 &&
                              buffer.length() == 3 && std::memcmp(buffer.data(), "abc", 3) == 0;
            _exit(kept ? 0 : 12);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so a crash must be told apart before the code
    // is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
