// The mount's picture cache and shared fetches, in-process: what a reader is
// served while a transfer runs, fails or is left, and which files the byte
// bound keeps.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "host/qvcam/mount/PictureCache.h"
#include "host/qvcam/mount/PictureFetch.h"

namespace qvcam::mount {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes repeatable contents: byte i is seed + 7 * i, cut to eight bits. As 7 is odd, the values
// repeat after 256 bytes and no sooner, so a range served from a slightly wrong offset does not
// compare equal.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The sum is a size_t and the cast keeps it modulo 256: seed 9 at i = 60 gives 429, stored
        // as 173.
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

// What read answered: the count or -errno, and the bytes served.
struct Answer {
    ssize_t result = 0;
    Bytes bytes;
};

// Reads with an interruption check that answers true at once. A range that is neither there nor
// ended then gives -EINTR instead of hanging the test.
Answer readAt(PictureFetch& fetch, std::uint64_t offset, std::size_t size) {
    Answer answer;
    answer.bytes.resize(size);
    answer.result =
        fetch.read(offset, size, reinterpret_cast<char*>(answer.bytes.data()), [] { return true; });
    // Cuts the buffer to what was served. A negative answer must become 0 first, as the cast would
    // turn -EIO into an enormous size.
    answer.bytes.resize(answer.result > 0 ? static_cast<std::size_t>(answer.result) : 0);
    return answer;
}

class PictureCacheTest : public ::testing::Test {
protected:
    // A complete fetch of size bytes under key, made through the cache.
    std::shared_ptr<PictureFetch> fill(PictureCache& cache, const std::string& key,
                                       std::size_t size) {
        const Bytes bytes = pattern(size, static_cast<std::uint8_t>(key[0]));
        // The callback borrows the local bytes by reference, which holds because attach runs it
        // before returning; the tests below count starts straight after attach.
        auto fetch = cache.attach(key, size, [&bytes](const std::shared_ptr<PictureFetch>& f) {
            f->append(0, bytes.data(), bytes.size());
            f->finish(true);
        });
        cache.settled(key, fetch);
        // Gives back the reader that attach counted. The returned pointer still keeps the fetch
        // alive, even when the cache does not keep it.
        fetch->detach();
        return fetch;
    }

    // True when key is kept: attaching finds it without starting a transfer.
    bool kept(PictureCache& cache, const std::string& key) {
        // A probe is also a use: finding key makes it the most recent one, so the order of these
        // calls decides which file goes next.
        bool started = false;
        auto fetch = cache.attach(key, 1, [&started](const auto&) { started = true; });
        fetch->detach();
        if (started) {
            // On a miss the probe itself began a one-byte fetch that nobody will fill, so the
            // cache is told to drop it.
            cache.forget(key);
        }
        return !started;
    }
};

TEST_F(PictureCacheTest, ReadsServeOnlyWhatCameAndFailuresAnswerEio) {
    struct Case {
        const char* name;
        std::size_t sent;      // bytes appended before the end
        bool transferred;      // what the driver answered
        std::uint64_t offset;  // read after the end
        std::size_t size;
        ssize_t result;  // bytes served, or -errno
    };
    // Each fetch expects 1000 bytes. Reading 50 at 990 serves the 10 that are left, and reading at
    // 1000 is an ordinary end of file, 0. With 600 sent, offset 700 lies inside the picture but
    // never came, so it must be -EIO and not look like the end.
    const std::vector<Case> cases = {
        {"whole, middle", 1000, true, 100, 50, 50},
        {"whole, past the end", 1000, true, 1000, 10, 0},
        {"whole, across the end", 1000, true, 990, 50, 10},
        {"short, inside what came", 600, true, 0, 100, 100},
        {"short, beyond what came", 600, true, 700, 100, -EIO},
        {"failed, beyond what came", 600, false, 600, 1, -EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureFetch fetch(1000);
        const Bytes bytes = pattern(1000, 3);
        fetch.append(0, bytes.data(), c.sent);
        fetch.finish(c.transferred);
        const Answer answer = readAt(fetch, c.offset, c.size);
        EXPECT_EQ(answer.result, c.result);
        if (c.result > 0) {
            EXPECT_EQ(answer.bytes, Bytes(bytes.begin() + static_cast<long>(c.offset),
                                          bytes.begin() + static_cast<long>(c.offset) + c.result));
        }
        // The driver's success alone does not make a file complete: 600 of 1000 bytes with a good
        // answer is still short.
        EXPECT_EQ(fetch.complete(), c.sent == 1000 && c.transferred);
    }
}

TEST_F(PictureCacheTest, BytesOutOfOrderOrPastTheSizeStopTheTransfer) {
    PictureFetch fetch(10);
    const Bytes bytes = pattern(20, 1);
    EXPECT_THROW(fetch.append(5, bytes.data(), 5), std::exception);
    EXPECT_THROW(fetch.append(0, bytes.data(), 11), std::exception);
    // Accepted because the two refused calls left the fetch empty: the first would have left a gap
    // of 5 bytes, the second ran one byte past the size.
    fetch.append(0, bytes.data(), 10);
    EXPECT_THROW(fetch.append(10, bytes.data(), 1), std::exception);
}

TEST_F(PictureCacheTest, AReaderWaitsForItsRangeWhileTheTransferRuns) {
    PictureFetch fetch(100);
    const Bytes bytes = pattern(100, 9);
    std::thread camera([&] {
        for (std::size_t at = 0; at < 100; at += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fetch.append(at, bytes.data() + at, 10);
        }
        fetch.finish(true);
    });
    Bytes out(30);
    // Bytes 60 to 89 are there after the ninth append, so the read has to wait through several of
    // them. The check answers false, so nothing else ends the wait.
    const ssize_t n = fetch.read(60, 30, reinterpret_cast<char*>(out.data()), [] { return false; });
    camera.join();
    EXPECT_EQ(n, 30);
    EXPECT_EQ(out, Bytes(bytes.begin() + 60, bytes.begin() + 90));
}

TEST_F(PictureCacheTest, TheLastReaderLeavingCancelsAndTheNextStartsAnew) {
    PictureCache cache(1 << 20);
    int starts = 0;
    // Counts the transfers asked for but sends nothing, so the fetch stays running and empty until
    // its readers leave.
    const auto start = [&starts](const auto&) { ++starts; };
    auto first = cache.attach("p", 100, start);
    auto second = cache.attach("p", 100, start);
    EXPECT_EQ(first, second);
    EXPECT_EQ(starts, 1);
    first->detach();
    EXPECT_FALSE(first->cancelled()) << "one reader is still there";
    second->detach();
    EXPECT_TRUE(first->cancelled());
    const Bytes bytes = pattern(10, 1);
    EXPECT_THROW(first->append(0, bytes.data(), bytes.size()), std::exception);
    // An interrupted read gives up waiting.
    Bytes out(10);
    auto third = cache.attach("p", 100, start);
    // Comparing pointers is sound here: first still holds the old fetch, so the new one cannot
    // have the same address.
    EXPECT_NE(third, first);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(third->read(0, 10, reinterpret_cast<char*>(out.data()), [] { return true; }), -EINTR);
    third->detach();
}

TEST_F(PictureCacheTest, AReaderThatReadToTheEndLeavesAFileThatIsKept) {
    // The reader has every byte and goes before the camera thread ends the
    // transfer: nothing is cancelled, and the file is cached.
    PictureCache cache(1 << 20);
    int starts = 0;
    const auto start = [&starts](const auto&) { ++starts; };
    auto fetch = cache.attach("p", 100, start);
    const Bytes bytes = pattern(100, 3);
    fetch->append(0, bytes.data(), bytes.size());
    // The last reader leaves with 100 of 100 bytes there but finish not yet called. What counts is
    // that no byte is missing, unlike the test above, where leaving an empty fetch cancels it.
    fetch->detach();
    EXPECT_FALSE(fetch->cancelled());
    fetch->finish(true);
    cache.settled("p", fetch);
    EXPECT_TRUE(cache.holds("p"));
    auto again = cache.attach("p", 100, start);
    EXPECT_EQ(again, fetch);
    EXPECT_EQ(starts, 1) << "a file read whole was fetched again";
    again->detach();
}

TEST_F(PictureCacheTest, TheBoundKeepsTheMostRecentlyUsedFiles) {
    PictureCache cache(100);
    fill(cache, "a", 40);
    fill(cache, "b", 40);
    EXPECT_EQ(cache.heldBytes(), 80u);
    EXPECT_TRUE(kept(cache, "a"));  // a is now the most recent
    // 40 + 40 + 40 would be 120, over the bound of 100, so one file must go. Probing a has made b
    // the least recently used.
    fill(cache, "c", 40);
    EXPECT_LE(cache.heldBytes(), cache.bound());
    EXPECT_TRUE(kept(cache, "a"));
    EXPECT_TRUE(kept(cache, "c"));
    EXPECT_FALSE(kept(cache, "b"));
    // Larger than the bound: served to its readers, never kept.
    auto big = fill(cache, "d", 150);
    EXPECT_TRUE(big->complete());
    // The test's own pointer still reads the last 10 of the 150 bytes.
    EXPECT_EQ(readAt(*big, 140, 10).result, 10);
    EXPECT_FALSE(kept(cache, "d"));
    EXPECT_TRUE(kept(cache, "a")) << "a file too large to keep pushed out the others";
    EXPECT_TRUE(kept(cache, "c"));
    EXPECT_LE(cache.heldBytes(), cache.bound());
}

TEST_F(PictureCacheTest, ARunningTransferIsNeverEvicted) {
    PictureCache cache(50);
    // Nothing is sent or settled, so this stays a running transfer of 1000 bytes under a bound of
    // 50, while x and y (80 bytes together) force an eviction.
    auto running = cache.attach("r", 1000, [](const auto&) {});
    fill(cache, "x", 40);
    fill(cache, "y", 40);
    bool started = false;
    auto again = cache.attach("r", 1000, [&started](const auto&) { started = true; });
    EXPECT_FALSE(started);
    EXPECT_EQ(again, running);
    again->detach();
    running->detach();
}

}  // namespace
}  // namespace qvcam::mount
