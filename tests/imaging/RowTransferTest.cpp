// The row routines every format shares, on a source whose rows name their
// own number: where each row lands, how callback bands are cut and what
// percentage each reports under either format's rules, and a source that
// breaks off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/RowTransfer.h"
#include "imaging/TransferResults.h"
#include "tests/imaging/ConverterFixture.h"

namespace imagingtest {
namespace {

// Feeds the shared row routines a fake source whose bytes reveal which row they came from, so
// order and position can be checked without decoding a picture. Each test prepares transfer_
// through the fixture, runs loadByCallback or loadForFile on a fresh source, then compares the
// recorded messages or the buffer with rows built by numberedRows. The source also counts its
// start and finish calls, which shows whether a transfer was treated as complete.
constexpr std::size_t kWidth = 2;  // 6 bytes a row
// Three bytes for each of kWidth pixels, with no padding to a multiple of four.
constexpr LONG kRowBytes = 6;

// Row y is kRowBytes bytes of value y + 1; breaks off after failAfter rows.
class NumberedRows final : public imaging::RowSource {
public:
    // With the default failAfter, next_ stays below the limit and the source delivers as many rows
    // as it is asked for. Nothing here stops at height_, so the caller must.
    NumberedRows(std::size_t height, std::size_t failAfter = SIZE_MAX)
        : height_(height), failAfter_(failAfter) {}

    HRESULT open(const BYTE*, std::size_t) override { return S_OK; }
    std::size_t width() const override { return kWidth; }
    std::size_t height() const override { return height_; }
    HRESULT start() override {
        ++starts;
        return S_OK;
    }
    // Numbering carries on from one call to the next through next_. A return below count means the
    // source broke off: with failAfter 3, a first read of four or more rows fills targets 0 to 2
    // and returns 3.
    std::size_t read(BYTE* const* targets, std::size_t count) override {
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, kMostRowsPerRead);
        for (std::size_t i = 0; i < count; ++i, ++next_) {
            // Tested before the row is written, so the returned number counts whole rows only and
            // later targets stay untouched.
            if (next_ >= failAfter_) {
                return i;
            }
            std::memset(targets[i], static_cast<int>(next_ + 1), kRowBytes);
        }
        return count;
    }
    void finish() override { ++finishes; }

    int starts = 0;
    int finishes = 0;

private:
    std::size_t height_;
    std::size_t failAfter_;
    // Not reset by start(), so a source serves one transfer and the tests build a new one for each
    // case.
    std::size_t next_ = 0;
};

// A band stays smaller than the buffer but holds at least one row: 18 bytes give 2 rows, 19 give
// 3, and 6 still give 1. The percentage comes from the zero-based index of the band's last row, so
// the first 2 of 10 rows report 1 * 100 / 10 = 10, and the end never reaches 100.
const imaging::FormatRules kJpegLike{
    &WiaImgFmt_JPEG,
    true,
    {imaging::CallbackBands::Size::belowLastRow, imaging::CallbackBands::Percent::lastRowIndex},
    nullptr,
    nullptr};
// A band may fill the buffer, so 18 bytes give 3 rows. The percentage comes from the one-based
// number of the band's first row: bands starting at rows 1, 4, 7 and 10 of 10 report 10, 40, 70
// and 100.
const imaging::FormatRules kTiffLike{
    &WiaImgFmt_TIFF,
    false,
    {imaging::CallbackBands::Size::wholeBuffer, imaging::CallbackBands::Percent::firstRowNumber},
    nullptr,
    nullptr};

// The range is half open: numberedRows(1, 3) gives six bytes of 2, then six of 3.
Bytes numberedRows(std::size_t from, std::size_t to) {
    Bytes rows;
    for (std::size_t y = from; y < to; ++y) {
        rows.insert(rows.end(), kRowBytes, static_cast<BYTE>(y + 1));
    }
    return rows;
}

using RowTransferTest = ConverterTest;

TEST_F(RowTransferTest, CallbackBandsFollowTheFormatsRules) {
    struct Case {
        const char* what;
        const imaging::FormatRules* rules;
        std::size_t height;
        LONG bufferSize;
        std::vector<LONG> bandRows;
        std::vector<LONG> percents;
    } cases[] = {
        // clang-format off
        // Whole rows fill the buffer: one row fewer a band.
        {"below the last row, whole rows", &kJpegLike, 10, 3 * kRowBytes, {2, 2, 2, 2, 2}, {10, 30, 50, 70, 90}},
        {"below the last row, a part row over", &kJpegLike, 10, 3 * kRowBytes + 1, {3, 3, 3, 1}, {20, 50, 80, 90}},
        {"below the last row, one row of room", &kJpegLike, 3, kRowBytes, {1, 1, 1}, {0, 33, 66}},
        {"below the last row, more than 16 rows", &kJpegLike, 40, 30 * kRowBytes, {29, 11}, {70, 97}},
        {"whole buffer, whole rows", &kTiffLike, 10, 3 * kRowBytes, {3, 3, 3, 1}, {10, 40, 70, 100}},
        {"whole buffer, a part row over", &kTiffLike, 10, 3 * kRowBytes + 5, {3, 3, 3, 1}, {10, 40, 70, 100}},
        {"whole buffer, more than 16 rows", &kTiffLike, 40, 30 * kRowBytes, {30, 10}, {2, 77}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages pile up in callback_, so each case starts with an empty recorder.
        callback_ = RecordingCallback{};
        transfer(WiaImgFmt_BMP, c.bufferSize, true, TYMED_CALLBACK);
        NumberedRows rows(c.height);
        const Bytes picture(1, 0);
        EXPECT_EQ(imaging::loadByCallback(picture.data(), 1, &transfer_, *c.rules, rows, {}), S_OK);
        std::vector<LONG> bandRows;
        std::vector<LONG> percents;
        for (const Message& m : callback_.data()) {
            bandRows.push_back(m.length / kRowBytes);
            percents.push_back(m.percent);
        }
        EXPECT_EQ(bandRows, c.bandRows);
        EXPECT_EQ(percents, c.percents);
        EXPECT_TRUE(callback_.stream == numberedRows(0, c.height)) << "top row first";
        // A callback transfer leaves cbOffset at the bytes sent: 60 after ten rows.
        EXPECT_EQ(transfer_.cbOffset, static_cast<LONG>(c.height) * kRowBytes);
        EXPECT_EQ(rows.finishes, 1);
    }
}

TEST_F(RowTransferTest, FileRowsGoBottomUpAfterTheOffset) {
    for (const imaging::FormatRules* rules : {&kJpegLike, &kTiffLike}) {
        SCOPED_TRACE(rules == &kJpegLike ? "JPEG rules" : "TIFF rules");
        const std::size_t height = 37;  // more than two reads
        transfer(WiaImgFmt_BMP, 10 + static_cast<LONG>(height) * kRowBytes, false);
        transfer_.cbOffset = 10;
        NumberedRows rows(height);
        const Bytes picture(1, 0);
        EXPECT_EQ(imaging::loadForFile(picture.data(), 1, &transfer_, *rules, rows), S_OK);
        Bytes expected(10, 0xEE);  // before the offset: untouched
        // The decrement inside the test lets the unsigned y run from 36 down to 0 and then stop.
        for (std::size_t y = height; y-- > 0;) {
            const Bytes row = numberedRows(y, y + 1);
            expected.insert(expected.end(), row.begin(), row.end());
        }
        EXPECT_TRUE(buffer_ == expected);
        EXPECT_EQ(rows.starts, 1);
        EXPECT_EQ(rows.finishes, 1);
    }
}

TEST_F(RowTransferTest, ASourceThatBreaksOffEndsEitherTransferUnfinished) {
    struct Case {
        const char* what;
        bool byCallback;
        std::size_t failAfter;
    } cases[] = {
        {"file, inside the first read", false, 3},
        {"file, at a later read", false, 20},
        {"callback, inside the first read", true, 3},
        {"callback, at a later read", true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        callback_ = RecordingCallback{};
        // The buffer holds all 30 rows exactly, so only the source can end the transfer early.
        transfer(WiaImgFmt_BMP, 30 * kRowBytes, true, c.byCallback ? TYMED_CALLBACK : TYMED_FILE);
        NumberedRows rows(30, c.failAfter);
        const Bytes picture(1, 0);
        const HRESULT result =
            c.byCallback
                ? imaging::loadByCallback(picture.data(), 1, &transfer_, kTiffLike, rows, {})
                : imaging::loadForFile(picture.data(), 1, &transfer_, kTiffLike, rows);
        EXPECT_EQ(result, imaging::kInvalidPicture);
        // finish() is kept for pictures read to their last row; a broken source must not get it.
        EXPECT_EQ(rows.finishes, 0);
    }
}

}  // namespace
}  // namespace imagingtest
