// The sinks that write a transfer into its file: a picture that came short,
// out of order or too long is a failure, and a failed picture never appears
// under its name.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/PictureProgress.h"
#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/pictures/FileSinks.h"

namespace {

namespace fs = std::filesystem;

// Feeds made-up transfers piece by piece into the JPEG and bitmap sinks and checks whether the
// picture's file appears. Each attempt opens an AtomicFile, puts a sink over it, delivers the
// data, then calls finish and commit; a ToolError on the way skips the commit. The bytes are
// constant filler, so the tests cover offsets and lengths, not content.
struct Piece {
    std::uint64_t offset;
    std::size_t size;
};

class QvcamSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvcam-sink-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Feeds pieces of a picture of expected bytes through a JPEG sink and
    // commits the file as fetching does; the failure's text, or "" when the
    // file was committed.
    std::string deliverJpeg(std::uint64_t expected, const std::vector<Piece>& pieces) {
        // Each piece is read from the start of this buffer, whatever its offset. The 64 spare
        // bytes keep a piece that runs past the expected size inside the buffer.
        const std::vector<std::uint8_t> bytes(expected + 64, 0x5A);
        qvcam::PictureProgress bar(stdout, true);
        try {
            // The sink and the file live only inside the try block, so both are destroyed before
            // the caller looks at the folder.
            qvcam::AtomicFile file(path());
            qvcam::JpegFileSink sink(file, bar, expected);
            for (const Piece& p : pieces) {
                sink.data(p.offset, bytes.data(), p.size);
            }
            // That a picture came short is known only when no more pieces follow, so finish has to
            // run before commit gives the file its name.
            sink.finish();
            file.commit(std::nullopt);
        } catch (const qvcam::ToolError& error) {
            EXPECT_EQ(error.code(), qvcam::kExitFailure) << error.what();
            return error.what();
        }
        return "";
    }
    std::string path() const { return dir_ + "/IMG00001.jpg"; }

    std::string dir_;
};

TEST_F(QvcamSinkTest, AJpegIsCommittedOnlyWhenEveryByteCameInOrder) {
    // In "a piece skipped" 400 bytes have come, so offset 600 is wrong; the total of 800 is short
    // too, but the order must be reported. In "one byte more" 600 + 401 makes 1001 of 1000.
    struct Case {
        const char* what;
        std::uint64_t expected;
        std::vector<Piece> pieces;
        const char* failure;  // part of the failure's text; nullptr: committed
    } cases[] = {
        {"whole in two pieces", 1000, {{0, 600}, {600, 400}}, nullptr},
        {"an empty picture", 0, {}, nullptr},
        {"one byte short", 1000, {{0, 600}, {600, 399}}, "came short: 999 of 1000"},
        {"nothing came", 1000, {}, "came short: 0 of 1000"},
        {"the last piece missing", 5000, {{0, 2048}, {2048, 2048}}, "came short: 4096 of 5000"},
        {"a piece skipped", 1000, {{0, 400}, {600, 400}}, "out of order"},
        {"a piece twice", 1000, {{0, 600}, {0, 600}}, "out of order"},
        {"one byte more", 1000, {{0, 600}, {600, 401}}, "more bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string failure = deliverJpeg(c.expected, c.pieces);
        if (c.failure == nullptr) {
            EXPECT_EQ(failure, "");
            ASSERT_TRUE(fs::exists(path()));
            EXPECT_EQ(fs::file_size(path()), c.expected);
            // Removed so that the folder must be empty below, and for the next case.
            fs::remove(path());
        } else {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_FALSE(fs::exists(path())) << "a failed picture appeared under its name";
        }
        EXPECT_TRUE(fs::is_empty(dir_)) << "a partial file was left";
    }
}

TEST_F(QvcamSinkTest, ABitmapThatCameShortIsAFailure) {
    qvcam::PictureProgress bar(stdout, true);
    // One row is 4 pixels of 3 bytes, 12 in all: two rows stop at 24 of 36 bytes, three complete
    // the bitmap.
    const std::vector<std::uint8_t> row(4 * 3, 0x11);
    for (const int rows : {2, 3}) {
        SCOPED_TRACE(rows);
        bool committed = false;
        try {
            qvcam::AtomicFile file(dir_ + "/IMG00001.bmp");
            qvcam::BmpFileSink sink(file, bar, 4, 3);
            for (int r = 0; r < rows; ++r) {
                sink.data(static_cast<std::uint64_t>(r) * row.size(), row.data(), row.size());
            }
            sink.finish();
            file.commit(std::nullopt);
            committed = true;
        } catch (const qvcam::ToolError& error) {
            EXPECT_NE(std::string(error.what()).find("came short"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(committed, rows == 3);
        EXPECT_EQ(fs::exists(dir_ + "/IMG00001.bmp"), rows == 3);
        // Does nothing after the short round, where no file exists.
        fs::remove(dir_ + "/IMG00001.bmp");
    }
}

}  // namespace
