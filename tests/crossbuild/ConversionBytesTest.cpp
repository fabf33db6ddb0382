// The same pictures give the same bytes on both builds: a JPEG file through
// the converter to bitmap rows, and a thumbnail through the thumbnail
// decoder. The stand-in build and the Windows build (under Wine) run this
// one source against one table of digests, so neither can drift; the rows
// themselves are checked against djpeg by the imaging tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "front/CameraFactory.h"
#include "imaging/ImageFormat.h"
#include "imaging/ThumbnailDecoder.h"
#include "platform/win32/memory.h"

// The converter is linked without a camera model; nothing here makes one.
AbstractCamera* createCamera() {
    return nullptr;
}

namespace crossbuildtest {
namespace {

using Bytes = std::vector<BYTE>;

Bytes readFixture(const char* name) {
    const std::string path = std::string(QV_FIXTURES) + "/" + name;
    Bytes bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF) {
            bytes.push_back(static_cast<BYTE>(c));
        }
        std::fclose(file);
    }
    return bytes;
}

// FNV-1a, 64 bits: a digest that both builds compute the same way.
std::uint64_t digest(const BYTE* bytes, std::size_t size) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001B3ULL;
    }
    return hash;
}

TEST(ConversionBytesTest, PicturesBecomeTheSameBitmapRows) {
    struct Case {
        const char* file;
        LONG width;
        LONG height;
        std::uint64_t rows;
    } cases[] = {
        {"picture.jpg", 64, 48, 0xDAE1E4E0F83A2648ULL},
        {"progressive.jpg", 33, 17, 0xA3FBBBF6DFF2AED7ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        [&] {
            const Bytes jpeg = readFixture(c.file);
            ASSERT_FALSE(jpeg.empty());
            Bytes buffer(static_cast<std::size_t>(c.width * 3 * c.height), 0xEE);
            MINIDRV_TRANSFER_CONTEXT transfer = {};
            transfer.lSize = sizeof transfer;
            transfer.guidFormatID = WiaImgFmt_BMP;
            transfer.tymed = TYMED_FILE;
            transfer.pTransferBuffer = buffer.data();
            transfer.lBufferSize = static_cast<LONG>(buffer.size());
            ImageFormat converter;
            ASSERT_EQ(
                converter.LoadJpegPicture(jpeg.data(), static_cast<LONG>(jpeg.size()), &transfer),
                S_OK);
            EXPECT_EQ(digest(buffer.data(), buffer.size()), c.rows)
                << std::hex << digest(buffer.data(), buffer.size());
        }();
    }
}

TEST(ConversionBytesTest, ThumbnailsDecodeToTheSamePixels) {
    const Bytes jpeg = readFixture("thumbnail.jpg");
    ASSERT_FALSE(jpeg.empty());
    imaging::ThumbnailPixels out;
    ASSERT_EQ(imaging::decodeThumbnail(
                  jpeg.data(), jpeg.size(), [](LONG, LONG) {}, out),
              imaging::ThumbnailOutcome::decoded);
    EXPECT_EQ(out.width, 160);
    EXPECT_EQ(out.height, 120);
    ASSERT_EQ(out.size, 160u * 120u * 3u);
    EXPECT_EQ(digest(out.pixels, out.size), 0xED5B2F71CA2775B9ULL)
        << std::hex << digest(out.pixels, out.size);
    LocalFree(out.pixels);
}

}  // namespace
}  // namespace crossbuildtest
