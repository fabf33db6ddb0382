// Fuzzes the thumbnail decoder with any thumbnail a camera may send. A
// decoded thumbnail is exactly height × width × 3 bytes of the geometry
// reported before its buffer was taken, reduced as the decoder promises, and
// stored within the size the decoder takes; a failure hands out no buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imaging/ThumbnailDecoder.h"
#include "platform/win32/memory.h"

// After the Win32 types: libjpeg's headers define TRUE and FALSE as macros.
#include "imaging/JpegDecoder.h"

namespace {

[[noreturn]] void fail(const char* what, long value) {
    std::fprintf(stderr, "fuzz_thumbnail: %s (%ld)\n", what, value);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LONG reportedWidth = -1;
    LONG reportedHeight = -1;
    imaging::ThumbnailPixels out;
    const auto outcome = imaging::decodeThumbnail(
        data, size,
        [&](LONG width, LONG height) {
            reportedWidth = width;
            reportedHeight = height;
        },
        out);
    if (outcome != imaging::ThumbnailOutcome::decoded) {
        if (out.pixels != nullptr || out.size != 0) {
            fail("a failed decode handed out pixels", static_cast<long>(out.size));
        }
        return 0;
    }
    if (out.width != reportedWidth || out.height != reportedHeight ||
        out.size != static_cast<std::size_t>(out.width) * out.height * 3 || out.pixels == nullptr) {
        fail("thumbnail not of its reported geometry", static_cast<long>(out.size));
    }
    imaging::JpegDecoder header(data, size);
    if (!header.readHeader()) {
        fail("decoded a thumbnail whose header does not read", 0);
    }
    if (!imaging::thumbnailSizeDecoded(header.imageWidth(), header.imageHeight())) {
        fail("decoded a thumbnail stored over the limit", static_cast<long>(header.imageWidth()));
    }
    const unsigned reduction =
        imaging::thumbnailReduction(header.imageWidth(), header.imageHeight());
    if (static_cast<unsigned long>(out.width) !=
        (header.imageWidth() + reduction - 1) / reduction) {
        fail("thumbnail not reduced as promised", out.width);
    }
    // Every byte was written: reading them all must not meet uninitialised memory.
    unsigned sum = 0;
    for (std::size_t i = 0; i < out.size; ++i) {
        sum += out.pixels[i];
    }
    (void)sum;
    LocalFree(out.pixels);
    return 0;
}
