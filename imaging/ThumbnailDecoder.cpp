/*
 * Decodes one JPEG thumbnail into a bottom-up pixel buffer that passes to the caller. The limits
 * are set on the decoder before the header is read, the stored size is checked before
 * decompression starts, and the output size is reported before the buffer is allocated. The buffer
 * reaches out only once every row is in, so until then this code has to free it itself.
 */
#include "imaging/ThumbnailDecoder.h"

#include <algorithm>
#include <limits>

#include "imaging/JpegDecoder.h"
#include "platform/trace/Trace.h"
#include "platform/win32/memory.h"

namespace imaging {

namespace {

constexpr JDIMENSION kRowsPerRead = 16;
// libjpeg's own memory for one thumbnail: a progressive one of about 20
// million stored pixels fits; a few header bytes claiming more are refused
// before gigabytes are taken and cleared.
constexpr long kWorkingMemory = 64L << 20;

}  // namespace

unsigned thumbnailReduction(unsigned width, unsigned height) {
    // The comparisons are strict: 1200 × 900 is reduced by 4 to 300 × 225, while 1600 × 1200 is
    // reduced by 8 to 200 × 150.
    if (width > 1200 || height > 1200) {
        return 8;
    }
    if (width > 600 || height > 600) {
        return 4;
    }
    if (width > 300 || height > 300) {
        return 2;
    }
    return 1;
}

ThumbnailOutcome decodeThumbnail(const BYTE* data, std::size_t size,
                                 const std::function<void(LONG width, LONG height)>& geometry,
                                 ThumbnailPixels& out) {
    TRACE_SCOPE("ThumbnailDecoder", "decodeThumbnail");
    // Cleared first, so that each early return leaves out without a buffer.
    out = ThumbnailPixels{};
    JpegDecoder decoder(data, size);
    decoder.limitWorkingMemory(kWorkingMemory);
    decoder.limitScans(kMaxThumbnailScans);
    if (!decoder.readHeader()) {
        return ThumbnailOutcome::undecodable;
    }
    const JDIMENSION storedWidth = decoder.imageWidth();
    const JDIMENSION storedHeight = decoder.imageHeight();
    if (!thumbnailSizeDecoded(storedWidth, storedHeight)) {
        TRACE("thumbnail of %ux%u pixels not decoded", storedWidth, storedHeight);
        return ThumbnailOutcome::undecodable;
    }
    if (!decoder.start(thumbnailReduction(storedWidth, storedHeight))) {
        return ThumbnailOutcome::undecodable;
    }
    const JDIMENSION height = decoder.height();
    const std::size_t rowBytes = decoder.rowBytes();
    if (geometry) {
        // Damage in the rows shows up only later, so a caller may have been given a size and still
        // get undecodable.
        geometry(static_cast<LONG>(decoder.width()), static_cast<LONG>(height));
    }
    const std::size_t bytes = rowBytes * height;
    if (bytes > static_cast<std::size_t>(std::numeric_limits<LONG>::max())) {
        return ThumbnailOutcome::noMemory;
    }
    auto* pixels = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes));
    if (pixels == nullptr) {
        return ThumbnailOutcome::noMemory;
    }
    // Each row goes straight to its bottom-up place.
    JSAMPROW rows[kRowsPerRead];
    while (decoder.scanline() < height) {
        // The decoder's own row counter sets the position, so a read that returns fewer rows than
        // wanted is simply continued from there.
        const JDIMENSION first = decoder.scanline();
        const JDIMENSION wanted = std::min(kRowsPerRead, height - first);
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = pixels + (height - 1 - first - i) * rowBytes;
        }
        if (decoder.readRows(rows, wanted) == 0) {
            LocalFree(pixels);
            return ThumbnailOutcome::undecodable;
        }
    }
    // All rows are in: an error while finishing changes nothing.
    decoder.finish();
    out.pixels = pixels;
    out.size = bytes;
    out.width = static_cast<LONG>(decoder.width());
    out.height = static_cast<LONG>(height);
    return ThumbnailOutcome::decoded;
}

}  // namespace imaging
