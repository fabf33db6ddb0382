/*
 * Receives a picture piece by piece from a camera transfer and writes it to a file, refusing
 * pieces that leave a gap, come twice or run past the expected size. The JPEG sink appends bytes
 * as they come, while the BMP sink writes a header of its own and places every row by a computed
 * layout. finish() has to follow the transfer, since a picture that stopped early is noticed only
 * there. A signal ends a transfer by the exception thrown from progress() or data().
 */
#include "host/qvcam/FileSinks.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "host/qvcam/Interruption.h"
#include "host/qvcam/Outcome.h"

namespace qvcam {

namespace {

// BMP header fields are little-endian; building them from bytes works at any alignment: 36 0C 00
// 00 gives 0x0C36, or 3126.
std::uint32_t le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

void JpegFileSink::progress(int percent) {
    interruption::check();
    bar_.update(percent);
}

void JpegFileSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    interruption::check();
    if (offset != written_) {
        throw failure("the driver's data came out of order");
    }
    if (written_ + size > expected_) {
        throw failure("the driver sent more bytes than the picture has");
    }
    file_.append(bytes, size);
    written_ += size;
}

void JpegFileSink::finish() const {
    if (written_ != expected_) {
        throw failure("the picture came short: " + std::to_string(written_) + " of " +
                      std::to_string(expected_) + " bytes");
    }
}

void BmpFileSink::progress(int percent) {
    interruption::check();
    bar_.update(percent);
}

// Runs once, at the first rows or in finish() when none came. It waits that long because a header
// from the driver may still replace the width and height.
void BmpFileSink::begin() {
    if (width_ <= 0 || height_ <= 0) {
        throw failure("the picture has no dimensions to convert");
    }
    layout_.emplace(width_, height_);
    const std::vector<std::uint8_t> header = layout_->header();
    file_.resize(static_cast<off_t>(layout_->fileSize()));  // the row padding reads as zeros
    file_.writeAt(header.data(), header.size(), 0);
}

void BmpFileSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    interruption::check();
    if (offset == 0 && pixels_ == 0 && size >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
        // The driver's header: only its geometry is taken.
        const auto width = static_cast<std::int32_t>(le32(bytes + 18));
        const auto height = static_cast<std::int32_t>(le32(bytes + 22));
        // INT32_MIN is refused because its negation below does not fit in 32 bits.
        if (width <= 0 || height == 0 || height == INT32_MIN) {
            throw failure("the driver's bitmap header is unusable");
        }
        width_ = width;
        // A negative height marks rows stored top-down in a BMP; the layout is built from the
        // plain row count.
        height_ = height < 0 ? -height : height;
        // The whole piece counts as header, and row offsets are expected after it: with 54 header
        // bytes the first rows must come at offset 54.
        headerBytes_ = size;
        return;
    }
    if (!layout_) {
        begin();
    }
    if (offset != headerBytes_ + pixels_) {
        throw failure("the driver's bitmap rows came out of order");
    }
    if (pixels_ + size > layout_->pixelBytes()) {
        throw failure("the driver sent more rows than the picture has");
    }
    // Row by row: a piece may start or end inside a row.
    while (size > 0) {
        // Bytes still missing from the current row: with 30-byte rows and 50 bytes written, 30 -
        // 20 = 10 go out before the next row's file offset is computed.
        const std::uint64_t inRow = layout_->rowBytes() - pixels_ % layout_->rowBytes();
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(inRow, size));
        file_.writeAt(bytes, piece, static_cast<off_t>(layout_->fileOffset(pixels_)));
        bytes += piece;
        size -= piece;
        pixels_ += piece;
    }
}

void BmpFileSink::finish() {
    if (!layout_) {
        begin();
    }
    if (pixels_ != layout_->pixelBytes()) {
        throw failure("the bitmap came short: " + std::to_string(pixels_) + " of " +
                      std::to_string(layout_->pixelBytes()) + " bytes of rows");
    }
}

bool completeBmpFile(const std::string& path, int width, int height) {
    std::uint8_t header[54];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    const auto size = regularFileSize(path);
    if (!read || !size || header[0] != 'B' || header[1] != 'M') {
        return false;
    }
    const auto w = static_cast<std::int32_t>(le32(header + 18));
    const auto h = static_cast<std::int32_t>(le32(header + 22));
    // A picture turned by a quarter has its sides swapped and still counts as the same one.
    const bool sameGeometry = (w == width && h == height) || (w == height && h == width);
    // The geometry test comes first, so a layout is computed only from dimensions that match the
    // picture. The size in the header, the size on disk and the computed size must all agree,
    // which rules out a truncated file.
    return sameGeometry && le32(header + 2) == *size && BmpLayout(w, h).fileSize() == *size;
}

}  // namespace qvcam
