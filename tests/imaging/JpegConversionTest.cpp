// JPEG pictures through the converter: bitmap rows against djpeg, bands,
// pass-through, bitmap headers that disagree with the picture, and broken
// pictures.
#include <algorithm>
#include <cstring>

#include "imaging/TransferResults.h"
#include "tests/imaging/ConverterFixture.h"
#include "tests/imaging/WarningJpegs.h"

namespace imagingtest {
namespace {

// The result expected when rows or a file do not fit the buffer. The literal is above the largest
// signed 32-bit number, hence the cast; as an HRESULT it is negative and so counts as a failure.
constexpr HRESULT kOverflow = static_cast<HRESULT>(0x8007006F);

// Reads a little-endian number as bitmap headers store it: 36 00 00 00 in hexadecimal gives 54.
// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more would
// otherwise reach the sign bit of an int. The offset is not checked, so four bytes must follow it.
std::uint32_t at32(const Bytes& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// A conversion starts with transfer(), which prepares transfer_ and buffer_; fields that a case
// needs different are set after it and before the converter runs. LoadJpegPicture fills the
// buffer, LoadJpegPictureCB uses it as the room for one message at a time. What the callback
// recorded adds up, so tests with several cases put a new RecordingCallback in place themselves.
class JpegConversionTest : public ConverterTest {
protected:
    // Rows of a file transfer of jpeg into a buffer of exactly its rows.
    HRESULT toBuffer(const Bytes& jpeg, LONG bufferSize) {
        // No header is written into the buffer and the offset is left alone, so the rows begin at
        // the buffer's first byte and bufferSize can be exactly their total.
        transfer(WiaImgFmt_BMP, bufferSize, true);
        return converter_.LoadJpegPicture(jpeg.data(), static_cast<LONG>(jpeg.size()), &transfer_);
    }
    // Here the buffer size decides how many rows or bytes travel in one message, not how large the
    // picture may be.
    HRESULT byCallback(const Bytes& jpeg, const GUID& format, LONG bufferSize) {
        transfer(format, bufferSize, true, TYMED_CALLBACK);
        return converter_.LoadJpegPictureCB(jpeg.data(), static_cast<LONG>(jpeg.size()),
                                            &transfer_);
    }
};

// The same picture is turned two ways: a file transfer stores the last row first, as a bitmap file
// does, while bands arrive with the first row first. Both are compared byte for byte with djpeg's
// output.
TEST_F(JpegConversionTest, BitmapRowsEqualDjpegBottomUpInBuffersAndTopDownInBands) {
    struct Case {
        const char* what;
        int width;
        int height;
        const char* switches;
    } cases[] = {
        {"baseline 4:2:0", 640, 480, "-sample 2x2 -quality 85"},
        {"progressive", 320, 240, "-progressive"},
        {"4:4:4 with restart markers", 200, 150, "-sample 1x1 -restart 1"},
        {"grayscale", 160, 120, "-grayscale"},
        {"upright camera geometry", 960, 1280, ""},
        {"landscape camera geometry", 1280, 960, ""},
        {"width 641 and odd height: rows of 1923 bytes", 641, 7, ""},
        {"height 1", 33, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            // The width also serves as the seed for the pixels, so pictures of different widths
            // differ in more than their size.
            const Bytes jpeg = cjpeg(scratch_, testPixels(c.width, c.height, c.width), c.switches);
            const Pixels oracle = djpeg(scratch_, jpeg);
            ASSERT_EQ(oracle.width, c.width);
            // Clears the messages of the case before, so the check for silence on the file path
            // looks at this transfer alone.
            callback_ = RecordingCallback{};
            const Bytes bottomUp = bgrRows(oracle, true);

            ASSERT_EQ(toBuffer(jpeg, static_cast<LONG>(bottomUp.size())), S_OK);
            EXPECT_TRUE(buffer_ == bottomUp) << "file transfer rows differ from djpeg's";
            EXPECT_TRUE(callback_.messages.empty()) << "no message on the file path";

            for (const GUID* format : {&WiaImgFmt_BMP, &WiaImgFmt_MEMORYBMP}) {
                callback_ = RecordingCallback{};
                // Rows are counted without padding. At width 641 that is 1923 bytes, which is no
                // multiple of 4, so padding added by mistake would show there.
                const LONG rowBytes = c.width * 3;
                // The size is no whole number of rows: five rows fit and 7 bytes are left over,
                // which must not be sent as part of a row.
                ASSERT_EQ(byCallback(jpeg, *format, rowBytes * 5 + 7), S_OK);
                EXPECT_TRUE(callback_.stream == bgrRows(oracle, false))
                    << "callback rows differ from djpeg's";
                for (const Message& m : callback_.messages) {
                    EXPECT_EQ(m.reason, IT_MSG_DATA);
                    EXPECT_EQ(m.status, IT_STATUS_TRANSFER_TO_CLIENT);
                }
                // The application gets the transfer structure itself as its context, the same
                // address and not a copy.
                EXPECT_EQ(callback_.contexts.front(), &transfer_);
                EXPECT_EQ(callback_.reserved.front(), 0);
            }
        }();
    }
}

// A band is the largest number of rows that leaves some of the buffer free, and at least one. With
// rows of 24 bytes a buffer of 240 carries 9 rows, one of 252 carries 10, and one of exactly 24
// still carries its single row.
TEST_F(JpegConversionTest, BandsHoldTheRowsThatLeaveRoomForOneMore) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(8, 40), "");
    const LONG row = 8 * 3;
    struct Case {
        const char* what;
        LONG bufferSize;
        LONG rowsPerBand;
    } cases[] = {
        {"ten rows", 10 * row, 9}, {"ten and a half rows", 10 * row + row / 2, 10},
        {"two rows", 2 * row, 1},  {"one and a half rows", row + row / 2, 1},
        {"one row", row, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            callback_ = RecordingCallback{};
            // Set up here and not through byCallback, because the offset has to be changed between
            // the preparation and the conversion.
            transfer(WiaImgFmt_BMP, c.bufferSize, true, TYMED_CALLBACK);
            transfer_.cbOffset = 54;  // behind a header already sent
            ASSERT_EQ(converter_.LoadJpegPictureCB(jpeg.data(), static_cast<LONG>(jpeg.size()),
                                                   &transfer_),
                      S_OK);
            LONG rows = 0;
            LONG offset = 54;
            for (const Message& m : callback_.data()) {
                EXPECT_EQ(m.offset, offset);
                const LONG band = m.length / row;
                EXPECT_EQ(m.length % row, 0);
                // The last band is exempt, as it takes whatever is left: bands of 9 rows over 40
                // rows end with one of 4.
                if (rows + band < 40) {
                    EXPECT_EQ(band, c.rowsPerBand);
                }
                rows += band;
                offset += m.length;
                // The percentage belongs to the index of the last row sent, not to the number of
                // rows. Nine rows give 8 x 100 / 40 = 20, and the final band gives 39 x 100 / 40 =
                // 97, so bands do not reach 100.
                EXPECT_EQ(m.percent, (rows - 1) * 100 / 40);
            }
            EXPECT_EQ(rows, 40);
            // The offset runs on from where it started: 54 and 40 rows of 24 bytes make 1014.
            EXPECT_EQ(transfer_.cbOffset, 54 + 40 * row);
        }();
    }
}

TEST_F(JpegConversionTest, BandPercentagesOfA480RowPictureEndAt99) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(8, 480), "");
    // Room for 100 rows of 24 bytes carries 99, so the picture goes out as four bands of 99 rows
    // and one of 84. The last row has index 479, and 479 x 100 / 480 rounds down to 99.
    ASSERT_EQ(byCallback(jpeg, WiaImgFmt_MEMORYBMP, 24 * 100), S_OK);
    const std::vector<Message> bands = callback_.data();
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(bands.front().percent, (99 - 1) * 100 / 480) << "first band of 99 rows";
    EXPECT_EQ(bands.back().percent, 99);
}

TEST_F(JpegConversionTest, BufferSmallerThanOneRowFailsBeforeAnyMessage) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(10, 4), "");
    // A row of 10 pixels needs 30 bytes, so 29 is the largest size that has to fail. The size is
    // judged before anything is sent, which leaves the application without half a transfer.
    EXPECT_EQ(byCallback(jpeg, WiaImgFmt_BMP, 29), kOverflow);
    EXPECT_TRUE(callback_.messages.empty());
    EXPECT_EQ(byCallback(jpeg, WiaImgFmt_BMP, 0), kOverflow);
}

// An application that answers a band with anything but S_OK wants no more:
// the rows stop at once and the transfer ends with its answer.
TEST_F(JpegConversionTest, ABandRefusalStopsTheRowsAtOnce) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(8, 30), "");
    struct Case {
        const char* what;
        // Counted from 0. The buffer holds 11 rows of 24 bytes and so carries 10, which makes
        // three bands out of 30 rows.
        size_t refused;  // the data message not answered S_OK
        HRESULT answer;
        size_t bands;  // sent in all
    } cases[] = {
        {"first band refused", 0, S_FALSE, 1},
        {"first band failed", 0, E_FAIL, 1},
        {"second band out of memory", 1, E_OUTOFMEMORY, 2},
        {"second band refused", 1, S_FALSE, 2},
        {"last band refused", 2, S_FALSE, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        callback_ = RecordingCallback{};
        callback_.answer = [&](const Message&) {
            // The message being answered is already in the list, so size() - 1 is its own index.
            // The lambda works on the live recording, which is why it is installed after callback_
            // has been replaced.
            return callback_.messages.size() - 1 == c.refused ? c.answer : S_OK;
        };
        // S_FALSE is a success code, so a check with FAILED would run past it; the transfer must
        // stop on everything other than S_OK and hand the answer back unchanged.
        EXPECT_EQ(byCallback(jpeg, WiaImgFmt_BMP, 24 * 11), c.answer);
        EXPECT_EQ(callback_.data().size(), c.bands) << "bands of 10 rows";
        // The refused band is counted as well: a refusal of the second band leaves the offset at
        // 480. A refused header is treated differently, as the last test shows.
        EXPECT_EQ(transfer_.cbOffset, static_cast<LONG>(c.bands * 240));
    }
}

// The picture goes into the buffer as it is, without decoding, and one status message reports it.
// When the buffer is too small, that message is still expected but not a single byte may be
// copied.
TEST_F(JpegConversionTest, FilePassThroughFitsExactlyOrFailsWithNothingCopied) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(64, 48), "");
    const auto size = static_cast<LONG>(jpeg.size());
    struct Case {
        const char* what;
        LONG bufferSize;
        bool withCallback;
        HRESULT answer;
        HRESULT result;
    } cases[] = {
        {"exact fit", size, true, S_OK, S_OK},
        {"one byte over", size - 1, true, S_OK, kOverflow},
        {"status refused", size, true, S_FALSE, S_FALSE},
        {"no callback", size, false, S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            callback_ = RecordingCallback{};
            callback_.answer = [&](const Message&) { return c.answer; };
            transfer(WiaImgFmt_JPEG, c.bufferSize, c.withCallback);
            transfer_.cbOffset = 7;  // pass-through goes to the buffer's start all the same
            EXPECT_EQ(converter_.LoadJpegPicture(jpeg.data(), size, &transfer_), c.result);
            if (c.result == kOverflow) {
                // Still the filling that transfer() gave the buffer; a partial copy of the picture
                // would break it.
                EXPECT_EQ(buffer_, Bytes(buffer_.size(), 0xEE)) << "nothing copied";
            } else {
                // This holds for the refused status too: the bytes are already in place, and
                // S_FALSE changes the result without undoing the copy.
                EXPECT_EQ(buffer_, jpeg);
            }
            if (c.withCallback) {
                ASSERT_EQ(callback_.messages.size(), 1u);
                // The message carries no data: its length and offset are 0 even though the
                // transfer began with an offset of 7.
                const Message& m = callback_.messages[0];
                EXPECT_EQ(m.reason, IT_MSG_STATUS);
                EXPECT_EQ(m.status, IT_STATUS_TRANSFER_FROM_DEVICE);
                EXPECT_EQ(m.percent, 100);
                EXPECT_EQ(m.offset, 0);
                EXPECT_EQ(m.length, 0);
            }
        }();
    }
}

TEST_F(JpegConversionTest, CallbackPassThroughSendsChunksOfTheBufferSize) {
    // These bytes are no JPEG at all, which works because a pass-through never decodes. Their
    // values change from byte to byte, so a chunk taken from the wrong place would nearly always
    // show in the stream.
    Bytes picture(3000);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<BYTE>(i * 31 + 7);
    }
    // Each chunk fills the whole buffer except the last, unlike bands of rows, which keep some of
    // it free. An empty picture still sends one message of length 0 at 100 per cent.
    struct Case {
        const char* what;
        LONG size;
        LONG bufferSize;
        LONG itemSize;
        std::vector<LONG> lengths;
        std::vector<LONG> percents;
    } cases[] = {
        {"three whole buffers", 3000, 1000, 3000, {1000, 1000, 1000}, {33, 66, 100}},
        {"one byte more", 3000, 2999, 3000, {2999, 1}, {99, 100}},
        {"empty picture", 0, 1000, 0, {0}, {100}},
        {"no item size: share of the picture", 3000, 1200, 0, {1200, 1200, 600}, {40, 80, 100}},
        {"item size smaller than the picture", 3000, 2000, 1000, {2000, 1000}, {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            callback_ = RecordingCallback{};
            transfer(WiaImgFmt_JPEG, c.bufferSize, true, TYMED_CALLBACK);
            // The share is measured against the item size, or against the picture when that is 0:
            // 1200 of 3000 is 40. It is capped, so 2000 bytes of an item said to hold 1000 give
            // 100 and not 200.
            transfer_.lItemSize = c.itemSize;
            ASSERT_EQ(converter_.LoadJpegPictureCB(picture.data(), c.size, &transfer_), S_OK);
            std::vector<LONG> lengths;
            std::vector<LONG> percents;
            LONG offset = 0;
            for (const Message& m : callback_.messages) {
                EXPECT_EQ(m.reason, IT_MSG_DATA);
                EXPECT_EQ(m.offset, offset);
                offset += m.length;
                lengths.push_back(m.length);
                percents.push_back(m.percent);
            }
            EXPECT_EQ(lengths, c.lengths);
            EXPECT_EQ(percents, c.percents);
            EXPECT_TRUE(callback_.stream == Bytes(picture.begin(), picture.begin() + c.size));
            // The offset ends at the number of bytes sent, which is also where the next message
            // would have begun.
            EXPECT_EQ(transfer_.cbOffset, c.size);
        }();
    }
}

TEST_F(JpegConversionTest, CallbackPassThroughStopsAtARefusal) {
    const Bytes picture(5000, 0x5A);
    for (const HRESULT answer : {S_FALSE, E_FAIL, E_OUTOFMEMORY}) {
        SCOPED_TRACE(answer);
        callback_ = RecordingCallback{};
        callback_.answer = [&](const Message&) {
            // The second message is the one refused, so a chunk has been accepted before it and
            // three more would follow if the converter did not stop.
            return callback_.messages.size() == 2 ? answer : S_OK;
        };
        transfer(WiaImgFmt_JPEG, 1000, true, TYMED_CALLBACK);
        transfer_.lItemSize = 5000;
        EXPECT_EQ(converter_.LoadJpegPictureCB(picture.data(), 5000, &transfer_), answer)
            << "the application's answer, a failure as a failure";
        EXPECT_EQ(callback_.messages.size(), 2u);
        // Both chunks count, the accepted and the refused one, just as bands of rows do.
        EXPECT_EQ(transfer_.cbOffset, 2000);
    }
}

// A header in front of a pass-through goes first, once, and the chunks
// follow it; one that does not lie in the buffer is refused before anything.
TEST_F(JpegConversionTest, CallbackPassThroughSendsItsHeaderFirst) {
    const Bytes picture(2500, 0x3C);
    // The buffer has 1000 bytes: a header of 40 lies inside it, one of 1001 reaches a byte past
    // its end.
    for (const LONG header : {40, 1001}) {
        SCOPED_TRACE(header);
        callback_ = RecordingCallback{};
        transfer(WiaImgFmt_JPEG, 1000, true, TYMED_CALLBACK);
        // The header is expected at the start of the buffer, in the very bytes the chunks will
        // overwrite later, so it must go out first. The minimum keeps this filling inside the
        // buffer in the oversized case.
        std::fill(buffer_.begin(), buffer_.begin() + std::min<LONG>(header, 1000), 0x11);
        transfer_.lHeaderSize = header;
        // The item size covers header and picture together, 2540 bytes, so the last chunk comes
        // out at exactly 100 per cent.
        transfer_.lItemSize = header + 2500;
        const HRESULT result = converter_.LoadJpegPictureCB(picture.data(), 2500, &transfer_);
        if (header > 1000) {
            EXPECT_EQ(result, E_INVALIDARG);
            EXPECT_TRUE(callback_.messages.empty());
            continue;
        }
        ASSERT_EQ(result, S_OK);
        const std::vector<Message> data = callback_.data();
        // A picture of 2500 bytes makes chunks of 1000, 1000 and 500 behind the header. The count
        // has to be certain before the fourth message is looked at below.
        ASSERT_EQ(data.size(), 4u) << "the header and three chunks";
        EXPECT_EQ(data[0].offset, 0);
        EXPECT_EQ(data[0].data, Bytes(40, 0x11));
        EXPECT_EQ(data[1].offset, 40);
        EXPECT_EQ(data[3].offset + data[3].length, 40 + 2500);
        EXPECT_EQ(data[3].percent, 100);
    }
}

// The two paths refuse differently: a format that the file path does not take gives E_FAIL, while
// the callback path answers E_NOTIMPL. A memory bitmap is refused by the file path alone. A
// missing transfer structure is an invalid argument on both.
TEST_F(JpegConversionTest, FormatsEachPathRefuses) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(16, 16), "");
    const auto size = static_cast<LONG>(jpeg.size());
    transfer(WiaImgFmt_MEMORYBMP, 4096, true);
    EXPECT_EQ(converter_.LoadJpegPicture(jpeg.data(), size, &transfer_), E_FAIL);
    transfer(WiaImgFmt_EXIF, 4096, true);
    EXPECT_EQ(converter_.LoadJpegPicture(jpeg.data(), size, &transfer_), E_FAIL);
    transfer(WiaImgFmt_EXIF, 4096, true, TYMED_CALLBACK);
    EXPECT_EQ(converter_.LoadJpegPictureCB(jpeg.data(), size, &transfer_), E_NOTIMPL);
    EXPECT_EQ(converter_.LoadJpegPicture(jpeg.data(), size, nullptr), E_INVALIDARG);
    EXPECT_EQ(converter_.LoadJpegPictureCB(jpeg.data(), size, nullptr), E_INVALIDARG);
    EXPECT_TRUE(callback_.messages.empty());
    // The filling from the last transfer() is untouched, so a refusal writes nothing.
    EXPECT_EQ(buffer_, Bytes(4096, 0xEE));
}

TEST_F(JpegConversionTest, BrokenPicturesFailAndLeaveNothingOpen) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(64, 64), "");
    Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 6 / 10));
    // An end-of-image marker in the middle of the scan's data.
    Bytes corrupt = jpeg;
    // Starts two bytes from the end so that the pair looked at stays within the data. Searching
    // backwards finds the start of the last scan; inside a scan's data a 0xFF byte is followed by
    // 0 or a restart marker, so this pair cannot turn up there by chance.
    size_t scan = corrupt.size() - 2;
    while (scan > 0 && !(corrupt[scan] == 0xFF && corrupt[scan + 1] == 0xDA)) {
        --scan;
    }
    ASSERT_GT(scan, 0u);
    // Halfway between the start of the scan and the end of the file, so rows have been decoded by
    // the time the false end is met and the rest are missing.
    const size_t middle = scan + (corrupt.size() - scan) / 2;
    corrupt[middle] = 0xFF;
    corrupt[middle + 1] = 0xD9;
    Bytes headerOnly(jpeg.begin(), jpeg.begin() + 300);
    Bytes notJpeg = tiff(scratch_, testPixels(8, 8), "");
    // Converts the in.pnm that the earlier helper calls left in the scratch directory, so it has
    // to stay behind them. cjpeg offers no CMYK output, which is why another tool is used.
    run("convert-im6.q16 '" + scratch_.path("in.pnm") +
        "' -colorspace CMYK 'jpg:" + scratch_.path("cmyk.jpg") + "'");
    const Bytes cmyk = readFile(scratch_.path("cmyk.jpg"));
    // An empty file would mean that the conversion tool did not work, and the case would then fail
    // for the wrong reason.
    ASSERT_FALSE(cmyk.empty());
    struct Case {
        const char* what;
        const Bytes* picture;
        HRESULT result;
    } cases[] = {
        {"truncated", &truncated, imaging::kInvalidPicture},
        {"marker inside the scan", &corrupt, imaging::kInvalidPicture},
        {"headers only", &headerOnly, imaging::kInvalidPicture},
        {"a TIFF file", &notJpeg, imaging::kInvalidPicture},
        {"CMYK colours", &cmyk, imaging::kUnsupportedPicture},
    };
    // Counted after the pictures have been made, so that files opened by the helpers do not enter
    // the comparison.
    const int descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toBuffer(*c.picture, 64 * 64 * 3), c.result);
        EXPECT_EQ(byCallback(*c.picture, WiaImgFmt_BMP, 64 * 3 * 4), c.result);
        transfer(WiaImgFmt_BMP, 64, true);
        // A valid pointer with a length of 0 must be judged by the length: the bytes behind the
        // pointer still look like the start of a picture.
        EXPECT_EQ(converter_.LoadJpegPicture(c.picture->data(), 0, &transfer_),
                  imaging::kInvalidPicture)
            << "empty picture";
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
}

// A warning after every row is in is no failure; rows made up for data that
// is missing are.
TEST_F(JpegConversionTest, AJpegLackingOnlyItsEndMarkerConvertsAndOneMissingDataFails) {
    for (const CutJpeg& c : cutJpegs(scratch_, 64, 48)) {
        SCOPED_TRACE(c.what);
        const Pixels oracle = djpeg(scratch_, c.whole);
        const LONG bytes = 64 * 48 * 3;
        callback_ = RecordingCallback{};
        if (!c.complete) {
            EXPECT_EQ(toBuffer(c.cut, bytes), imaging::kInvalidPicture);
            // The size is that of all 48 rows, which would let a first band of 47 go out. None may
            // be sent, even though many of those rows could have been decoded from the data that
            // is there.
            EXPECT_EQ(byCallback(c.cut, WiaImgFmt_BMP, bytes), imaging::kInvalidPicture);
            EXPECT_TRUE(callback_.data().empty()) << "rows of a picture cut short";
            continue;
        }
        ASSERT_EQ(toBuffer(c.cut, bytes), S_OK);
        EXPECT_TRUE(buffer_ == bgrRows(oracle, true)) << "file rows differ from djpeg's";
        // One row more than the picture has, so the rule that a band leaves room for one more
        // still lets all 48 rows travel in a single message.
        ASSERT_EQ(byCallback(c.cut, WiaImgFmt_BMP, bytes + 3 * 64), S_OK);
        EXPECT_TRUE(callback_.stream == bgrRows(oracle, false)) << "bands differ from djpeg's";
    }
}

// libjpeg's warnings: a picture whose every row decodes from its data
// converts to djpeg's pixels; one whose rows the library made up or moved
// fails as damaged.
TEST_F(JpegConversionTest, AWarningFailsOnlyWhereRowsWouldBeMadeUp) {
    const int width = 64;
    const int height = 48;
    const LONG bytes = width * height * 3;
    for (const WarningJpeg& c : warningJpegs(scratch_, width, height)) {
        SCOPED_TRACE(c.what);
        const DjpegRun oracle = djpegWarning(scratch_, c.edited);
        // djpeg ends with status 2 when it decoded a picture with warnings. This and the next two
        // checks examine the input itself: the edit must cause the intended warning, and its
        // effect on the pixels must match what the case claims.
        EXPECT_EQ(oracle.status, 2) << "djpeg warns";
        EXPECT_NE(oracle.messages.find(c.warning), std::string::npos) << oracle.messages;
        EXPECT_EQ(oracle.pixels.samples == djpeg(scratch_, c.original).samples, c.whole)
            << "djpeg's rows are those of the unedited picture";
        callback_ = RecordingCallback{};
        // A damaged picture has to fail before the first band, because rows already handed to the
        // application cannot be taken back.
        if (!c.whole) {
            EXPECT_EQ(toBuffer(c.edited, bytes), imaging::kInvalidPicture);
            EXPECT_EQ(byCallback(c.edited, WiaImgFmt_BMP, bytes + 3 * width),
                      imaging::kInvalidPicture);
            EXPECT_TRUE(callback_.data().empty()) << "rows of a damaged picture";
            continue;
        }
        ASSERT_EQ(toBuffer(c.edited, bytes), S_OK);
        EXPECT_TRUE(buffer_ == bgrRows(oracle.pixels, true)) << "file rows differ from djpeg's";
        // Room for 4 rows carries 3, so the picture is spread over 16 bands and rows are seen to
        // stay in order when a warning occurs along the way.
        ASSERT_EQ(byCallback(c.edited, WiaImgFmt_BMP, 4 * 3 * width), S_OK);
        EXPECT_TRUE(callback_.stream == bgrRows(oracle.pixels, false)) << "bands differ";
    }
}

// Each scan of a progressive picture makes the decoder go over the whole image again, so a small
// file could demand a great deal of work. The limit lies between the two cases: 100 scans are
// converted, 101 are refused.
TEST_F(JpegConversionTest, PicturesOfTooManyScansAreRefused) {
    const Pixels pixels = testPixels(32, 16, 4);
    const LONG bytes = 32 * 16 * 3;
    const Bytes within = progressiveWithScans(scratch_, pixels, 100);
    ASSERT_EQ(toBuffer(within, bytes), S_OK);
    EXPECT_TRUE(buffer_ == bgrRows(djpeg(scratch_, within), true));
    const Bytes beyond = progressiveWithScans(scratch_, pixels, 101);
    EXPECT_EQ(toBuffer(beyond, bytes), imaging::kInvalidPicture);
    EXPECT_EQ(byCallback(beyond, WiaImgFmt_BMP, bytes), imaging::kInvalidPicture);
    EXPECT_TRUE(callback_.data().empty());
}

// A few header bytes claiming a picture whose rows do not fit the transfer
// are refused before the decoder reserves the gigabytes it would need.
TEST_F(JpegConversionTest, AFewBytesClaimingAHugeProgressivePictureTakeNoGigabytes) {
    Bytes beyondTheBuffer = kHugeProgressiveHeader;  // 20000 x 20000: rows of 1.2 GB
    // The two places hold height and width as big-endian 16-bit numbers: 0x4E and 0x20 together
    // are 20000.
    for (const size_t at : {8, 10}) {
        beyondTheBuffer[at] = 0x4e;
        beyondTheBuffer[at + 1] = 0x20;
    }
    struct Case {
        const char* what;
        const Bytes* picture;
        bool banded;
    } cases[] = {
        {"rows beyond any transfer, file", &kHugeProgressiveHeader, false},
        {"rows beyond any transfer, callback", &kHugeProgressiveHeader, true},
        {"rows beyond the buffer, file", &beyondTheBuffer, false},
        {"rows far beyond the announcement, callback", &beyondTheBuffer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each conversion runs in a child process, so the peak of one case is not hidden by memory
        // that this process or an earlier case has already used.
        const ChildRun run = runInChild([&] {
            return static_cast<long>(c.banded ? byCallback(*c.picture, WiaImgFmt_BMP, 4096)
                                              : toBuffer(*c.picture, 4096));
        });
        EXPECT_EQ(run.result, static_cast<long>(kOverflow));
        // Without this a negative figure from the measurement would pass the upper limit
        // unnoticed.
        EXPECT_GE(run.peakGrowthKiB, 0L);
        // The limit is 512 MiB expressed in KiB, well below the 1.2 GB that the rows of the
        // smaller picture would take.
        EXPECT_LT(run.peakGrowthKiB, 512L * 1024)
            << "growth of the converting child's address space";
    }
}

TEST_F(JpegConversionTest, HeaderIsCorrectedWhereTheRowsFitTheBuffer) {
    struct Case {
        const char* what;
        int width;
        int height;      // the picture
        LONG itemWidth;  // what the service's header says
        LONG itemHeight;
        HRESULT result;
    } cases[] = {
        {"landscape picture described as upright", 1280, 960, 960, 1280, S_OK},
        {"smaller picture", 320, 240, 640, 480, S_OK},
        {"picture larger than the buffer", 1280, 960, 640, 480, kOverflow},
        {"same geometry", 64, 48, 64, 48, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            const Bytes jpeg = cjpeg(scratch_, testPixels(c.width, c.height), "");
            // The buffer is sized from the described geometry, not from the picture. An upright
            // 960 x 1280 and a landscape 1280 x 960 both need 3686454 bytes, so that mistake can
            // be corrected in place; 640 x 480 gives 921654, too little for the larger picture.
            const LONG bufferSize = 54 + c.itemWidth * 3 * c.itemHeight;
            transfer(WiaImgFmt_BMP, bufferSize, true);
            serviceHeader(true, c.itemWidth, c.itemHeight);
            // Rows begin behind the 14 bytes of file header and 40 of picture header that already
            // stand in the buffer.
            transfer_.cbOffset = 54;
            // Taken after the header has been written, so the comparison also shows that a failed
            // conversion leaves the header as it was.
            const Bytes before = buffer_;
            ASSERT_EQ(
                converter_.LoadJpegPicture(jpeg.data(), static_cast<LONG>(jpeg.size()), &transfer_),
                c.result);
            if (FAILED(c.result)) {
                EXPECT_TRUE(buffer_ == before) << "nothing written";
                return;
            }
            const LONG image = c.width * 3 * c.height;
            // Offsets into a bitmap file: the file size at 2, then width, height and image size at
            // 4, 8 and 20 within the picture header, which begins at 14.
            EXPECT_EQ(at32(buffer_, 2), static_cast<std::uint32_t>(54 + image)) << "file size";
            EXPECT_EQ(at32(buffer_, 18), static_cast<std::uint32_t>(c.width));
            EXPECT_EQ(at32(buffer_, 22), static_cast<std::uint32_t>(c.height)) << "still bottom-up";
            EXPECT_EQ(at32(buffer_, 34), static_cast<std::uint32_t>(image));
            // The transfer structure is corrected together with the header, so a caller that reads
            // it afterwards finds the same geometry and size.
            EXPECT_EQ(transfer_.lWidthInPixels, c.width);
            EXPECT_EQ(transfer_.lLines, c.height);
            EXPECT_EQ(transfer_.lItemSize, 54 + image);
            const Bytes rows = bgrRows(djpeg(scratch_, jpeg), true);
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(), buffer_.begin() + 54));
        }();
    }
}

// The header has not gone out when the rows are read: it goes once, with the
// picture's own geometry, before the first row.
TEST_F(JpegConversionTest, CallbackSendsOneHeaderWithTheTrueGeometryBeforeTheRows) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(1280, 960), "");
    transfer(WiaImgFmt_MEMORYBMP, 65536, true, TYMED_CALLBACK);
    serviceHeader(false, 960, -1280);  // top-down, as it goes out
    // Turning the picture does not change its size: 40 + 2880 x 1280 and 40 + 3840 x 960 are both
    // 3686440. The wrong geometry cannot be noticed from the size alone.
    transfer_.lItemSize = 40 + 960 * 3 * 1280;
    ASSERT_EQ(converter_.LoadJpegPictureCB(jpeg.data(), static_cast<LONG>(jpeg.size()), &transfer_),
              S_OK);
    const Message& header = callback_.messages.front();
    EXPECT_EQ(header.offset, 0);
    ASSERT_EQ(header.length, 40);
    // A memory bitmap has no file header, so width and height are found at 4 and 8 from the start
    // of the message. The negative height marks rows that run from the top down and has to keep
    // its sign when its amount is corrected.
    EXPECT_EQ(at32(header.data, 4), 1280u);
    EXPECT_EQ(static_cast<std::int32_t>(at32(header.data, 8)), -960) << "still top-down";
    int headers = 0;
    for (const Message& m : callback_.data()) {
        // Adds 1 for each message that starts at offset 0; a header sent again after its
        // correction would make it 2.
        headers += m.offset == 0;
    }
    EXPECT_EQ(headers, 1) << "one message at offset 0";
    EXPECT_EQ(callback_.messages[1].offset, 40) << "rows follow the header";
    const Bytes rows = bgrRows(djpeg(scratch_, jpeg), false);
    // Ends the test on a wrong length, because the comparison below would otherwise read past the
    // end of the stream.
    ASSERT_EQ(callback_.stream.size(), 40 + rows.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), callback_.stream.begin() + 40));
    EXPECT_EQ(transfer_.cbOffset, static_cast<LONG>(40 + rows.size()));
}

// More rows than the application was told of: the header at offset 0 tells
// the true size, then every row goes out.
TEST_F(JpegConversionTest, ACallbackPictureLargerThanAnnouncedSendsItsTrueHeaderAndEveryRow) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(1280, 960), "");
    const Bytes rows = bgrRows(djpeg(scratch_, jpeg), false);
    // The announced geometry is too small, the right size but turned, or nearly nothing. A file
    // transfer of a larger picture has to fail for want of room, but bands need just one row at a
    // time, so here all the cases succeed.
    struct Case {
        const char* what;
        bool fileHeader;
        LONG width;
        LONG height;
    } cases[] = {
        {"memory bitmap announced 640 x 480", false, 640, -480},
        {"bitmap announced 960 x 1280, the estimate of a small file", true, 960, -1280},
        {"bitmap announced 1 x 1", true, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            callback_ = RecordingCallback{};
            transfer(c.fileHeader ? WiaImgFmt_BMP : WiaImgFmt_MEMORYBMP, 65536, true,
                     TYMED_CALLBACK);
            serviceHeader(c.fileHeader, c.width, c.height);
            const LONG headerSize = c.fileHeader ? 54 : 40;
            ASSERT_EQ(converter_.LoadJpegPictureCB(jpeg.data(), static_cast<LONG>(jpeg.size()),
                                                   &transfer_),
                      S_OK);
            const Message& header = callback_.messages.front();
            EXPECT_EQ(header.offset, 0);
            ASSERT_EQ(header.length, headerSize);
            // Where the picture header starts within the message: 14 behind a file header, 0
            // without one. The offsets below can then be the same for both kinds.
            const size_t info = static_cast<size_t>(headerSize - 40);
            EXPECT_EQ(at32(header.data, info + 4), 1280u);
            EXPECT_EQ(static_cast<std::int32_t>(at32(header.data, info + 8)), -960);
            EXPECT_EQ(at32(header.data, info + 20), rows.size()) << "the true image size";
            if (c.fileHeader) {
                EXPECT_EQ(at32(header.data, 2), headerSize + rows.size()) << "the true file size";
            }
            // The size in the transfer grows to the true one, 3686440 or 3686454 bytes, and no
            // longer follows the announcement.
            EXPECT_EQ(transfer_.lItemSize, static_cast<LONG>(headerSize + rows.size()));
            ASSERT_EQ(callback_.stream.size(), headerSize + rows.size());
            EXPECT_TRUE(
                std::equal(rows.begin(), rows.end(), callback_.stream.begin() + headerSize));
        }();
    }
}

TEST_F(JpegConversionTest, ARefusedHeaderStopsTheTransferBeforeAnyRow) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(64, 48), "");
    for (const HRESULT answer : {S_FALSE, E_OUTOFMEMORY}) {
        SCOPED_TRACE(answer);
        // With width 64 the header can go out as it stands, with 32 it is corrected first; a
        // refusal has to be respected on both ways.
        for (const LONG width : {64, 32}) {  // the estimate right and wrong
            callback_ = RecordingCallback{};
            // Every message would get this answer, so the count of one below shows that the
            // converter stopped by itself after the header.
            callback_.answer = [&](const Message&) { return answer; };
            transfer(WiaImgFmt_MEMORYBMP, 65536, true, TYMED_CALLBACK);
            serviceHeader(false, width, -48);
            EXPECT_EQ(converter_.LoadJpegPictureCB(jpeg.data(), static_cast<LONG>(jpeg.size()),
                                                   &transfer_),
                      answer);
            EXPECT_EQ(callback_.messages.size(), 1u) << "the header alone";
            EXPECT_EQ(transfer_.cbOffset, 0) << "a refused header is not counted";
        }
    }
}

}  // namespace
}  // namespace imagingtest
