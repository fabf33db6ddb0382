// Thumbnails against djpeg's reduced decoding, broken thumbnails, and the row
// reversal the camera code shares.
#include <gtest/gtest.h>

#include "imaging/ImageFormat.h"
#include "imaging/ThumbnailDecoder.h"
#include "platform/win32/memory.h"
#include "tests/imaging/PictureTools.h"
#include "tests/imaging/WarningJpegs.h"

namespace imagingtest {
namespace {

// A whole arithmetic-coded JPEG of width x height grey pixels in 106 bytes:
// its scan holds no data, which the arithmetic decoder reads as zeros without
// a warning, so any size decodes.
Bytes emptyArithmeticJpeg(unsigned width, unsigned height) {
    Bytes jpeg = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};  // start, quantisation table 0
    jpeg.insert(jpeg.end(), 64, 1);
    // Arithmetic-coded frame of 8-bit samples, then its size and three
    // components on table 0.
    const Bytes frame = {0xff, 0xc9, 0x00, 0x11, 0x08};
    const Bytes size = {static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                        static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width)};
    const Bytes components = {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00};
    const Bytes scanThenEnd = {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02,
                               0x00, 0x03, 0x00, 0x00, 0x3f, 0x00, 0xff, 0xd9};
    for (const Bytes* part : {&frame, &size, &components, &scanThenEnd}) {
        jpeg.insert(jpeg.end(), part->begin(), part->end());
    }
    return jpeg;
}

class ThumbnailTest : public ::testing::Test {
protected:
    imaging::ThumbnailOutcome decode(const Bytes& jpeg, imaging::ThumbnailPixels& out) {
        reported_ = {-1, -1};
        return imaging::decodeThumbnail(
            jpeg.data(), jpeg.size(),
            [this](LONG w, LONG h) {
                reported_ = {w, h};
            },
            out);
    }
    // Checks a decoded thumbnail against djpeg's decoding of jpeg reduced by
    // reduction, then frees its pixels; returns djpeg's picture.
    Pixels expectAsDjpeg(const Bytes& jpeg, int reduction, imaging::ThumbnailPixels& thumbnail) {
        const Pixels oracle = djpeg(scratch_, jpeg, reduction);
        EXPECT_EQ(thumbnail.width, oracle.width);
        EXPECT_EQ(thumbnail.height, oracle.height);
        const Bytes expected = bgrRows(oracle, true);
        EXPECT_EQ(thumbnail.size, expected.size());
        if (thumbnail.size == expected.size()) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), thumbnail.pixels))
                << "pixels differ from djpeg's, bottom-up in blue-green-red";
        }
        LocalFree(thumbnail.pixels);
        return oracle;
    }
    Scratch scratch_;
    std::pair<LONG, LONG> reported_;
};

TEST_F(ThumbnailTest, LargeThumbnailsAreReducedWhileDecodingAsDjpegDoes) {
    struct Case {
        int width;
        int height;
        int reduction;
        const char* switches;
    } cases[] = {
        {160, 120, 1, ""},
        {640, 480, 4, ""},
        {601, 300, 4, ""},
        {600, 300, 2, "-progressive"},
        {300, 300, 1, ""},
        {1201, 10, 8, ""},
        {90, 70, 1, "-grayscale"},
        {2048, 1536, 8, "-progressive"},
        // At a threshold is not over it; the height decides as the width does.
        {1200, 1200, 4, ""},
        {1200, 40, 4, ""},
        {40, 1201, 8, ""},
        {40, 1200, 4, ""},
        {300, 601, 4, ""},
        {300, 600, 2, ""},
        {200, 301, 2, ""},
        {300, 300, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        [&] {  // a failed ASSERT ends this case only
            EXPECT_EQ(imaging::thumbnailReduction(c.width, c.height),
                      static_cast<unsigned>(c.reduction));
            const Bytes jpeg = cjpeg(scratch_, testPixels(c.width, c.height, 5), c.switches);
            imaging::ThumbnailPixels thumbnail;
            ASSERT_EQ(decode(jpeg, thumbnail), imaging::ThumbnailOutcome::decoded);
            const Pixels oracle = expectAsDjpeg(jpeg, c.reduction, thumbnail);
            EXPECT_EQ(reported_, (std::pair<LONG, LONG>{oracle.width, oracle.height}));
        }();
    }
    EXPECT_EQ(160u * 120 * 3, 57600u);
}

TEST_F(ThumbnailTest, UndecodableThumbnailsReportNothingAndLeaveNothingOpen) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(160, 120), "");
    Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    const Bytes tiffData = tiff(scratch_, testPixels(16, 16), "");
    run("convert-im6.q16 '" + scratch_.path("in.pnm") +
        "' -colorspace CMYK 'jpg:" + scratch_.path("cmyk.jpg") + "'");
    const Bytes cmyk = readFile(scratch_.path("cmyk.jpg"));
    ASSERT_FALSE(cmyk.empty());
    struct Case {
        const char* what;
        Bytes data;
        bool geometryReported;
    } cases[] = {
        {"TIFF data", tiffData, false},
        {"truncated", truncated, true},
        {"empty", Bytes{}, false},
        {"CMYK", cmyk, false},
    };
    const int descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        imaging::ThumbnailPixels thumbnail;
        EXPECT_EQ(decode(c.data, thumbnail), imaging::ThumbnailOutcome::undecodable);
        EXPECT_EQ(thumbnail.pixels, nullptr);
        EXPECT_EQ(reported_.first != -1, c.geometryReported);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(ThumbnailTest, AThumbnailLackingOnlyItsEndMarkerDecodesAndOneMissingDataDoesNot) {
    for (const CutJpeg& c : cutJpegs(scratch_, 160, 120)) {
        SCOPED_TRACE(c.what);
        imaging::ThumbnailPixels thumbnail;
        const imaging::ThumbnailOutcome outcome = decode(c.cut, thumbnail);
        if (!c.complete) {
            EXPECT_EQ(outcome, imaging::ThumbnailOutcome::undecodable);
            EXPECT_EQ(thumbnail.pixels, nullptr);
            continue;
        }
        ASSERT_EQ(outcome, imaging::ThumbnailOutcome::decoded);
        expectAsDjpeg(c.whole, 1, thumbnail);  // every pixel of the whole thumbnail
    }
}

// The same warnings in thumbnails, reduced by 2 while decoding: a thumbnail
// whose rows all come from its data decodes as djpeg decodes it, one whose
// rows would be made up is not decoded.
TEST_F(ThumbnailTest, AWarningLosesTheThumbnailOnlyWhereRowsWouldBeMadeUp) {
    for (const WarningJpeg& c : warningJpegs(scratch_, 320, 240)) {
        SCOPED_TRACE(c.what);
        imaging::ThumbnailPixels thumbnail;
        const imaging::ThumbnailOutcome outcome = decode(c.edited, thumbnail);
        if (!c.whole) {
            EXPECT_EQ(outcome, imaging::ThumbnailOutcome::undecodable);
            EXPECT_EQ(thumbnail.pixels, nullptr);
            continue;
        }
        ASSERT_EQ(outcome, imaging::ThumbnailOutcome::decoded);
        const DjpegRun oracle = djpegWarning(scratch_, c.edited, 2);
        EXPECT_NE(oracle.messages.find(c.warning), std::string::npos) << oracle.messages;
        EXPECT_TRUE(oracle.pixels.samples == djpeg(scratch_, c.original, 2).samples);
        ASSERT_EQ(thumbnail.width, oracle.pixels.width);
        ASSERT_EQ(thumbnail.height, oracle.pixels.height);
        const Bytes expected = bgrRows(oracle.pixels, true);
        ASSERT_EQ(thumbnail.size, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), thumbnail.pixels));
        LocalFree(thumbnail.pixels);
    }
}

// Each scan costs a pass over the whole thumbnail: beyond the limit the
// thumbnail is refused, within it decoded as djpeg does.
TEST_F(ThumbnailTest, ThumbnailsOfTooManyScansAreRefused) {
    const Pixels pixels = testPixels(160, 120, 4);
    struct Case {
        int scans;
        bool decoded;
    } cases[] = {
        {10, true},
        {imaging::kMaxThumbnailScans, true},
        {imaging::kMaxThumbnailScans + 1, false},
        {190, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scans) + " scans");
        [&] {  // a failed ASSERT ends this case only
            const Bytes jpeg = progressiveWithScans(scratch_, pixels, c.scans);
            imaging::ThumbnailPixels thumbnail;
            const imaging::ThumbnailOutcome outcome = decode(jpeg, thumbnail);
            if (!c.decoded) {
                EXPECT_EQ(outcome, imaging::ThumbnailOutcome::undecodable);
                EXPECT_EQ(thumbnail.pixels, nullptr);
                return;
            }
            ASSERT_EQ(outcome, imaging::ThumbnailOutcome::decoded);
            expectAsDjpeg(jpeg, 1, thumbnail);
        }();
    }
}

// Decoding a few header bytes that claim a huge progressive picture must
// fail without reserving the gigabytes such a picture needs (which the rest
// of a hostile thumbnail could then fill).
TEST_F(ThumbnailTest, AFewBytesClaimingAHugeProgressivePictureTakeNoGigabytes) {
    const ChildRun run = runInChild([this] {
        imaging::ThumbnailPixels thumbnail;
        return static_cast<long>(decode(kHugeProgressiveHeader, thumbnail));
    });
    EXPECT_EQ(run.result, static_cast<long>(imaging::ThumbnailOutcome::undecodable));
    EXPECT_GE(run.peakGrowthKiB, 0L);
    EXPECT_LT(run.peakGrowthKiB, 512L * 1024) << "growth of the decoding child's address space";
}

// Decoding time follows the stored size: a thumbnail claiming more than
// imaging::kMaxThumbnailPixels is refused from its header, however few its bytes.
TEST_F(ThumbnailTest, ThumbnailsStoredOverTheLimitAreRefusedFromTheirHeader) {
    static_assert(imaging::kMaxThumbnailPixels == 2048ULL * 1536);
    struct Case {
        unsigned width;
        unsigned height;
        bool decoded;
    } cases[] = {
        {2048, 1536, true},  {1536, 2048, true},  {65500, 48, true},
        {2049, 1536, false}, {2048, 1537, false}, {65495, 63231, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        [&] {  // a failed ASSERT ends this case only
            const Bytes jpeg = emptyArithmeticJpeg(c.width, c.height);
            imaging::ThumbnailPixels thumbnail;
            const imaging::ThumbnailOutcome outcome = decode(jpeg, thumbnail);
            if (!c.decoded) {
                EXPECT_EQ(outcome, imaging::ThumbnailOutcome::undecodable);
                EXPECT_EQ(thumbnail.pixels, nullptr);
                EXPECT_EQ(reported_.first, -1) << "no geometry for a refused thumbnail";
                return;
            }
            ASSERT_EQ(outcome, imaging::ThumbnailOutcome::decoded);
            expectAsDjpeg(jpeg, 8, thumbnail);
        }();
    }
}

TEST(ReverseRowsTest, RowsSwapAroundTheMiddle) {
    struct Case {
        size_t rows;
        Bytes before;
        Bytes after;
    } cases[] = {
        {0, {}, {}},
        {1, {1, 2, 3}, {1, 2, 3}},
        {2, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.rows);
        ImageFormat::ReverseRows(c.before.data(), c.rows, 3);
        EXPECT_EQ(c.before, c.after);
    }
}

}  // namespace
}  // namespace imagingtest
