// Thumbnails against djpeg's reduced decoding, broken thumbnails, and the row
// reversal the camera code shares.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "imaging/ImageFormat.h"
#include "imaging/ThumbnailDecoder.h"
#include "platform/win32/memory.h"
#include "tests/imaging/PictureTools.h"

namespace imagingtest {
namespace {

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
        {160, 120, 1, ""},         {640, 480, 4, ""},
        {601, 300, 4, ""},         {600, 300, 2, "-progressive"},
        {300, 300, 1, ""},         {1201, 10, 8, ""},
        {90, 70, 1, "-grayscale"}, {2400, 1800, 8, "-progressive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(imaging::thumbnailReduction(c.width, c.height),
                  static_cast<unsigned>(c.reduction));
        const Bytes jpeg = cjpeg(scratch_, testPixels(c.width, c.height, 5), c.switches);
        const Pixels oracle = djpeg(scratch_, jpeg, c.reduction);
        imaging::ThumbnailPixels thumbnail;
        ASSERT_EQ(decode(jpeg, thumbnail), imaging::ThumbnailOutcome::decoded);
        EXPECT_EQ(reported_, (std::pair<LONG, LONG>{oracle.width, oracle.height}));
        EXPECT_EQ(thumbnail.width, oracle.width);
        EXPECT_EQ(thumbnail.height, oracle.height);
        const Bytes expected = bgrRows(oracle, true);
        ASSERT_EQ(thumbnail.size, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), thumbnail.pixels))
            << "pixels differ from djpeg's, bottom-up in blue-green-red";
        LocalFree(thumbnail.pixels);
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

// The peak of this process's address space, in kilobytes.
long peakVirtualKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0) {
            return std::stol(line.substr(7));
        }
    }
    return -1;
}

// 36 bytes: a progressive JPEG header claiming 64239 x 32264 pixels, then
// nothing. Decoding it must fail without reserving the gigabytes of
// coefficient buffers such a picture needs (which the rest of a hostile
// thumbnail could then fill). A child process decodes it, so the growth of
// its peak address space is the decoder's alone.
TEST_F(ThumbnailTest, AFewBytesClaimingAHugeProgressivePictureTakeNoGigabytes) {
    const Bytes hostile = {0xff, 0xd8, 0xff, 0xff, 0xc2, 0x00, 0x11, 0x08, 0x7e, 0x08, 0xfa, 0xef,
                           0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xda,
                           0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x12, 0x03, 0x00, 0x00, 0xff, 0xd8};
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long before = peakVirtualKilobytes();
        imaging::ThumbnailPixels thumbnail;
        const long result[2] = {
            decode(hostile, thumbnail) == imaging::ThumbnailOutcome::undecodable ? 1L : 0L,
            peakVirtualKilobytes() - before};
        _exit(::write(pipeEnds[1], result, sizeof result) == sizeof result ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    long result[2] = {0, -1};
    EXPECT_EQ(::read(pipeEnds[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result[0], 1L) << "the thumbnail was not refused as undecodable";
    EXPECT_GE(result[1], 0L);
    EXPECT_LT(result[1], 512L * 1024) << "growth of the decoding child's peak address space, KiB";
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
