// TIFF pictures through the converter: files of real tools in both byte
// orders and strip layouts, hand-made directories at every limit, bands, and
// the pass-through.
#include <algorithm>
#include <cstring>

#include "imaging/TransferResults.h"
#include "tests/imaging/ConverterFixture.h"

namespace imagingtest {
namespace {

// Runs TIFF files through the converter on both of its paths, into a buffer with the bottom row
// first and through callback bands with the top row first, and compares the bytes with the source
// pixels. Files come from real tools or from buildTiff, whose directory entries a test can drop,
// replace or add to reach one particular limit. The helpers toBuffer and byCallback prepare
// transfer_ afresh for each call, while callback_ keeps collecting messages, so a test that
// converts repeatedly resets it where the recorded messages matter.
constexpr HRESULT kOverflow = static_cast<HRESULT>(0x8007006F);
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint32_t kDataOffset = 0xFFFFFFFF;  // replaced by where the pixels go

// Written as the 12 bytes of a directory entry. The value sits in the entry itself, which suffices
// because the tests use a count of 1.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;
};

// A TIFF file with one directory at offset 8 and the pixel samples behind it.
Bytes buildTiff(bool bigEndian, std::vector<Entry> entries, const Bytes& samples,
                std::uint32_t directory = 8) {
    Bytes file;
    // Appends the low bytes of value in the file's byte order: put(42, 2) gives 00 2A for
    // big-endian and 2A 00 for little-endian.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            file.push_back(static_cast<BYTE>(value >> shift));
        }
    };
    file.push_back(bigEndian ? 'M' : 'I');
    file.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    // Only the header's pointer changes with directory. The entries still follow at offset 8, so a
    // value such as 5000 points past the end of a small file.
    put(directory, 4);
    // Header, entry count, entries and the offset of the next directory come before the samples:
    // five entries put the samples at 8 + 2 + 60 + 4 = 74.
    const auto data = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
    put(static_cast<std::uint32_t>(entries.size()), 2);
    // Entries keep the order they are given in, so a tag replaced by with() comes last.
    for (Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        const std::uint32_t value = e.value == kDataOffset ? data : e.value;
        if (e.type == kShort) {
            // In a big-endian file 640 becomes 02 80 00 00. Reading that field as a LONG would
            // give 41943040, so a reader must heed the type.
            put(value, 2);  // left-justified in the value field
            put(0, 2);
        } else {
            put(value, 4);
        }
    }
    // A zero offset says that no further directory follows.
    put(0, 4);
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

// The tags the converter cannot do without; the tests below drop each in turn and expect E_FAIL.
// RowsPerStrip equals the height, so the whole picture is one strip. Bits and samples per pixel
// are left out, and the tests expect such a file to be read as three 8-bit samples.
std::vector<Entry> fiveTags(std::uint32_t width, std::uint32_t height,
                            std::uint16_t widthType = kShort, std::uint16_t heightType = kLong) {
    return {{256, widthType, 1, width},
            {257, heightType, 1, height},
            {259, kShort, 1, 1},
            {273, kLong, 1, kDataOffset},
            {278, kLong, 1, height}};
}

// Works on its own copy, so the caller's list stays as it was. A tag that is not in the list
// changes nothing.
std::vector<Entry> without(std::vector<Entry> entries, std::uint16_t tag) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [tag](const Entry& e) { return e.tag == tag; }),
                  entries.end());
    return entries;
}

// Removing the tag first avoids a duplicate. It also makes this usable for adding: {259, ...}
// replaces the Compression entry of fiveTags, while {277, ...} adds one it lacks.
std::vector<Entry> with(std::vector<Entry> entries, Entry entry) {
    entries = without(entries, entry.tag);
    entries.push_back(entry);
    return entries;
}

class TiffConversionTest : public ConverterTest {
protected:
    // The rows end up in buffer_, from its first byte because cbOffset is left at 0. A bufferSize
    // of exactly width * 3 * height is enough.
    HRESULT toBuffer(const Bytes& tiff, LONG bufferSize) {
        transfer(WiaImgFmt_BMP, bufferSize, true);
        return converter_.LoadTiffPicture(tiff.data(), static_cast<LONG>(tiff.size()), &transfer_);
    }
    // Here bufferSize limits one band, not the picture. The rows collect in callback_.stream after
    // whatever is already there, so reset callback_ before comparing the stream.
    HRESULT byCallback(const Bytes& tiff, LONG bufferSize,
                       const GUID& format = WiaImgFmt_MEMORYBMP) {
        transfer(format, bufferSize, true, TYMED_CALLBACK);
        return converter_.LoadTiffPictureCB(tiff.data(), static_cast<LONG>(tiff.size()),
                                            &transfer_);
    }
};

TEST_F(TiffConversionTest, FilesOfRealToolsReadRightInBothByteOrders) {
    using Maker = Bytes (*)(const Scratch&, const Pixels&, const std::string&, const std::string&);
    struct Case {
        const char* what;
        // A call through a pointer gets no default arguments, so each case spells out both sets of
        // switches.
        Maker maker;
        // The widths 70000 and 70001 do not fit in 16 bits, so those files can be read only
        // through a LONG ImageWidth.
        int width;
        int height;
        const char* switches;
        // These run last and so settle the byte order: the one-strip case is made little-endian
        // and rewritten big-endian by -B.
        const char* tiffcpSwitches;
    } cases[] = {
        {"little-endian", &tiff, 67, 41, "-endian LSB", ""},
        {"big-endian", &tiff, 67, 41, "-endian MSB", ""},
        {"big-endian, one strip", &tiff, 50, 30, "-endian LSB", "-c none -B -r 100000"},
        {"little-endian, strips of 3 rows", &tiff, 50, 31, "-endian MSB", "-c none -L -r 3"},
        {"LONG width, SHORT length", &ppm2tiff, 70000, 2, "-r 1", ""},
        {"LONG width, SHORT length, big-endian", &ppm2tiff, 70001, 3, "", "-c none -B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            const Pixels pixels = testPixels(c.width, c.height, 3);
            const Bytes file = c.maker(scratch_, pixels, c.switches, c.tiffcpSwitches);
            // Rows are not padded: a width of 67 gives 201 bytes, which is not a multiple of four.
            const LONG rowBytes = c.width * 3;
            ASSERT_EQ(toBuffer(file, rowBytes * c.height), S_OK);
            EXPECT_TRUE(buffer_ == bgrRows(pixels, true)) << "file transfer rows";
            callback_ = RecordingCallback{};
            // Room for four rows and one byte more. The spare byte must not pull part of a fifth
            // row into a band.
            ASSERT_EQ(byCallback(file, rowBytes * 4 + 1), S_OK);
            EXPECT_TRUE(callback_.stream == bgrRows(pixels, false)) << "callback rows";
        }();
    }
}

TEST_F(TiffConversionTest, ShortAndLongValuesReadFromTheValueField) {
    const Pixels pixels = testPixels(640, 480, 1);
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        // The first type is the width's and the second the height's, so with both byte orders four
        // files are read.
        for (auto types : {std::pair{kShort, kLong}, std::pair{kLong, kShort}}) {
            const Bytes file =
                buildTiff(bigEndian, fiveTags(640, 480, types.first, types.second), pixels.samples);
            ASSERT_EQ(toBuffer(file, 640 * 3 * 480), S_OK);
            EXPECT_TRUE(buffer_ == bgrRows(pixels, true));
        }
    }
}

TEST_F(TiffConversionTest, TwoByTwoEndsSecondRowFirstInBlueGreenRed) {
    const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes file = buildTiff(false, fiveTags(2, 2), samples);
    ASSERT_EQ(toBuffer(file, 12), S_OK);
    // The second row, 7 to 12, comes first, and each pixel is turned round: 7 8 9 becomes 9 8 7.
    // The first row follows in the same way.
    EXPECT_EQ(buffer_, (Bytes{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    EXPECT_TRUE(callback_.messages.empty());
    // A transfer into the buffer leaves cbOffset where it was; only the callback path moves it on.
    EXPECT_EQ(transfer_.cbOffset, 0);
}

TEST_F(TiffConversionTest, DirectoriesThatDoNotDescribeReadableRowsFailCleanly) {
    const Pixels pixels = testPixels(6, 4);
    const Bytes& samples = pixels.samples;
    std::vector<Entry> fifty = fiveTags(6, 4);
    // Adds 45 tags, 1000 to 1044, that the converter must skip. Fifty entries still convert, so a
    // failure with fifty-one comes from the count alone.
    for (std::uint16_t tag = 1000; fifty.size() < 50; ++tag) {
        fifty.push_back({tag, kShort, 1, 0});
    }
    std::vector<Entry> fiftyOne = fifty;
    fiftyOne.push_back({2000, kShort, 1, 0});
    Bytes shortFile = buildTiff(false, fiveTags(6, 4), samples);
    // The samples begin at 74 and need 6 * 3 * 4 = 72 bytes; now 71 are left.
    shortFile.pop_back();  // the last row lacks a byte
    // buildTiff takes 2^32 - 1 for the data's offset: the value is put in after.
    Bytes oneStripMarked = buildTiff(false, fiveTags(6, 4), samples);
    // The first entry starts at 10, after the 8-byte header and the 2-byte count, and each takes
    // 12 bytes. Tag 278 is 0x0116, stored low byte first as 16 01, and its value lies 8 bytes into
    // the entry.
    for (std::size_t entry = 10; entry + 12 <= oneStripMarked.size(); entry += 12) {
        if (oneStripMarked[entry] == (278 & 0xFF) && oneStripMarked[entry + 1] == (278 >> 8)) {
            std::fill_n(oneStripMarked.begin() + static_cast<long>(entry + 8), 4, 0xFF);
            break;
        }
    }
    Bytes wrongMagic = buildTiff(false, fiveTags(6, 4), samples);
    wrongMagic[2] = 43;  // a BigTIFF's number, not 42
    Bytes cutDirectory = buildTiff(true, fiveTags(6, 4), samples);
    // Leaves 34 bytes, enough for two entries.
    cutDirectory.resize(8 + 2 + 12 * 2);  // the count promises five entries
    // Two cases guard the arithmetic. A strip offset of 0xFFFFFFFE plus 72 bytes wraps in 32 bits
    // to 70, which would seem to lie inside the 146-byte file. A picture of 65535 by 65535 needs
    // 12884508675 bytes, more than 32 bits can hold, and must give kOverflow rather than a small
    // wrapped size.
    struct Case {
        const char* what;
        Bytes file;
        HRESULT result;
    } cases[] = {
        {"fifty entries", buildTiff(false, fifty, samples), S_OK},
        {"fifty-one entries", buildTiff(false, fiftyOne, samples), E_FAIL},
        {"no ImageWidth", buildTiff(false, without(fiveTags(6, 4), 256), samples), E_FAIL},
        {"no ImageLength", buildTiff(false, without(fiveTags(6, 4), 257), samples), E_FAIL},
        {"no Compression", buildTiff(false, without(fiveTags(6, 4), 259), samples), E_FAIL},
        {"no StripOffsets", buildTiff(false, without(fiveTags(6, 4), 273), samples), E_FAIL},
        {"no RowsPerStrip", buildTiff(false, without(fiveTags(6, 4), 278), samples), E_FAIL},
        {"directory outside the file", buildTiff(false, fiveTags(6, 4), samples, 5000), E_FAIL},
        {"directory cut short", cutDirectory, E_FAIL},
        {"not a TIFF", Bytes(64, 0x42), E_FAIL},
        {"compressed", buildTiff(false, with(fiveTags(6, 4), {259, kShort, 1, 5}), samples),
         imaging::kUnsupportedPicture},
        {"four samples", buildTiff(false, with(fiveTags(6, 4), {277, kShort, 1, 4}), samples),
         imaging::kUnsupportedPicture},
        {"16-bit samples", buildTiff(false, with(fiveTags(6, 4), {258, kShort, 1, 16}), samples),
         imaging::kUnsupportedPicture},
        {"strip outside the file",
         buildTiff(false, with(fiveTags(6, 4), {273, kLong, 1, 4000}), samples),
         imaging::kInvalidPicture},
        {"strip offset at 4 GiB - 2",
         buildTiff(false, with(fiveTags(6, 4), {273, kLong, 1, 0xFFFFFFFE}), samples),
         imaging::kInvalidPicture},
        {"file one byte short", shortFile, imaging::kInvalidPicture},
        {"no rows per strip", buildTiff(false, with(fiveTags(6, 4), {278, kLong, 1, 0}), samples),
         imaging::kInvalidPicture},
        {"not the TIFF number", wrongMagic, E_FAIL},
        // 2^32 - 1 rows per strip (a legal way to say one strip) reads as
        // the tag not found.
        {"rows per strip 2^32 - 1", oneStripMarked, E_FAIL},
        {"strip byte count exact",
         buildTiff(false, with(fiveTags(6, 4), {279, kLong, 1, 6 * 3 * 4}), samples), S_OK},
        {"strip byte count one short of the rows",
         buildTiff(false, with(fiveTags(6, 4), {279, kLong, 1, 6 * 3 * 4 - 1}), samples),
         imaging::kInvalidPicture},
        {"strip byte count as a short, one short",
         buildTiff(false, with(fiveTags(6, 4), {279, kShort, 1, 6 * 3 * 4 - 1}), samples),
         imaging::kInvalidPicture},
        {"rows beyond 32 bits", buildTiff(false, fiveTags(0xFFFF, 0xFFFF, kLong, kLong), samples),
         kOverflow},
    };
    // Counted before the loop and again after it, so a descriptor left open on a failing path
    // shows up.
    const int descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        callback_ = RecordingCallback{};
        EXPECT_EQ(toBuffer(c.file, 6 * 3 * 4), c.result);
        // Both paths must agree on the result, since a file is readable or not whichever way its
        // rows travel.
        EXPECT_EQ(byCallback(c.file, 6 * 3 * 4), c.result);
        if (FAILED(c.result)) {
            // A rejected file sends no message at all, so the client never receives rows of a
            // picture that then fails.
            EXPECT_TRUE(callback_.messages.empty());
        }
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(TiffConversionTest, BandsOf100RowsOfA480RowPicture) {
    const Pixels pixels = testPixels(2, 480);
    const Bytes file = buildTiff(true, fiveTags(2, 480), pixels.samples);
    // A row takes 6 bytes, so 600 bytes hold 100 rows and the fifth band carries the remaining 80.
    ASSERT_EQ(byCallback(file, 2 * 3 * 100, WiaImgFmt_BMP), S_OK);
    std::vector<LONG> rows;
    std::vector<LONG> percents;
    LONG offset = 0;
    // Goes through every message rather than data() alone, so an additional status message would
    // fail the test too.
    for (const Message& m : callback_.messages) {
        EXPECT_EQ(m.reason, IT_MSG_DATA);
        EXPECT_EQ(m.status, IT_STATUS_TRANSFER_TO_CLIENT);
        // Each offset must equal the total length of the bands before it: 0, 600, 1200, 1800 and
        // 2400.
        EXPECT_EQ(m.offset, offset);
        offset += m.length;
        rows.push_back(m.length / 6);
        percents.push_back(m.percent);
    }
    EXPECT_EQ(rows, (std::vector<LONG>{100, 100, 100, 100, 80}));
    // The number of a band's first row, counted from 1, times 100 over 480 and rounded down: row
    // 101 gives 21 and row 401 gives 83.
    EXPECT_EQ(percents, (std::vector<LONG>{0, 21, 41, 62, 83}));
    EXPECT_TRUE(callback_.stream == bgrRows(pixels, false));
}

TEST_F(TiffConversionTest, ABandRefusalStopsTheRowsAtOnce) {
    const Bytes file = buildTiff(false, fiveTags(2, 30), testPixels(2, 30).samples);
    // S_FALSE counts as success for SUCCEEDED, yet it must stop the rows like an error and come
    // back unchanged.
    for (const HRESULT answer : {S_FALSE, E_FAIL, E_OUTOFMEMORY}) {
        SCOPED_TRACE(answer);
        callback_ = RecordingCallback{};
        callback_.answer = [&](const Message&) {
            // The message being answered is already recorded, so a size of 2 means the second of
            // three bands.
            return callback_.messages.size() == 2 ? answer : S_OK;
        };
        EXPECT_EQ(byCallback(file, 6 * 10), answer);
        EXPECT_EQ(callback_.data().size(), 2u) << "bands of 10 rows, none after the refusal";
    }
}

TEST_F(TiffConversionTest, BufferSmallerThanOneRowFailsBeforeAnyBand) {
    const Bytes file = buildTiff(false, fiveTags(10, 3), testPixels(10, 3).samples);
    // A row of ten pixels takes 30 bytes, one more than the buffer offers.
    EXPECT_EQ(byCallback(file, 29), kOverflow);
    EXPECT_TRUE(callback_.messages.empty());
}

TEST_F(TiffConversionTest, PassThroughKeepsItsResultWhateverTheStatusCallbackSays) {
    const Bytes file = buildTiff(false, fiveTags(4, 4), testPixels(4, 4).samples);
    const auto size = static_cast<LONG>(file.size());
    // Refuses every message. The file is already copied when the status arrives, so the refusal
    // must not change the result.
    callback_.answer = [](const Message&) { return E_FAIL; };
    transfer(WiaImgFmt_TIFF, size, true);
    EXPECT_EQ(converter_.LoadTiffPicture(file.data(), size, &transfer_), S_OK);
    EXPECT_EQ(buffer_, file);
    ASSERT_EQ(callback_.messages.size(), 1u);
    EXPECT_EQ(callback_.messages[0].reason, IT_MSG_STATUS);
    EXPECT_EQ(callback_.messages[0].percent, 100);
    transfer(WiaImgFmt_TIFF, size - 1, true);
    EXPECT_EQ(converter_.LoadTiffPicture(file.data(), size, &transfer_), kOverflow);
    // The size is checked before copying, so a buffer one byte short keeps its 0xEE fill
    // throughout.
    EXPECT_EQ(buffer_, Bytes(static_cast<size_t>(size - 1), 0xEE));

    // Also drops the refusing answer set above, which would otherwise end the callback transfer at
    // its first band.
    callback_ = RecordingCallback{};
    transfer(WiaImgFmt_TIFF, 40, true, TYMED_CALLBACK);
    transfer_.lItemSize = size;
    EXPECT_EQ(converter_.LoadTiffPictureCB(file.data(), size, &transfer_), S_OK);
    // Rounds up: the file has 74 + 48 = 122 bytes, which makes three bands of 40 and one of 2.
    EXPECT_EQ(callback_.messages.size(), static_cast<size_t>((size + 39) / 40));
    EXPECT_TRUE(callback_.stream == file);
    EXPECT_EQ(callback_.messages.back().percent, 100);
}

TEST_F(TiffConversionTest, FormatsEachPathRefuses) {
    const Bytes file = buildTiff(false, fiveTags(4, 4), testPixels(4, 4).samples);
    const auto size = static_cast<LONG>(file.size());
    // The two paths accept different formats: WiaImgFmt_MEMORYBMP, refused here, is what
    // byCallback asks for by default.
    transfer(WiaImgFmt_MEMORYBMP, 4096, true);
    EXPECT_EQ(converter_.LoadTiffPicture(file.data(), size, &transfer_), E_FAIL);
    transfer(WiaImgFmt_PNG, 4096, true, TYMED_CALLBACK);
    EXPECT_EQ(converter_.LoadTiffPictureCB(file.data(), size, &transfer_), E_NOTIMPL);
    EXPECT_EQ(converter_.LoadTiffPicture(file.data(), size, nullptr), E_INVALIDARG);
    EXPECT_EQ(converter_.LoadTiffPictureCB(file.data(), size, nullptr), E_INVALIDARG);
    EXPECT_TRUE(callback_.messages.empty());
}

TEST_F(TiffConversionTest, HeaderIsCorrectedToTheFileGeometry) {
    const Pixels pixels = testPixels(4, 2);
    const Bytes file = buildTiff(false, fiveTags(4, 2), pixels.samples);
    // Room for 54 bytes of bitmap headers and two rows of 12 bytes.
    transfer(WiaImgFmt_BMP, 54 + 24, true);
    // The header starts with 2 and 4 where the file says 4 by 2, so a header left alone would fail
    // the checks below.
    serviceHeader(true, 2, 4);
    transfer_.cbOffset = 54;
    ASSERT_EQ(converter_.LoadTiffPicture(file.data(), static_cast<LONG>(file.size()), &transfer_),
              S_OK);
    // A bitmap file stores its width at byte 18 and its height at byte 22, low byte first, so one
    // byte is enough to check sizes this small.
    EXPECT_EQ(buffer_[18], 4);
    EXPECT_EQ(buffer_[22], 2);
    EXPECT_TRUE(std::equal(buffer_.begin() + 54, buffer_.end(), bgrRows(pixels, true).begin()));
}

}  // namespace
}  // namespace imagingtest
