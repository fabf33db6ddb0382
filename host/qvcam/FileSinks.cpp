#include "host/qvcam/FileSinks.h"

#include <algorithm>

#include "host/qvcam/Interruption.h"
#include "host/qvcam/Outcome.h"

namespace qvcam {

namespace {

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

BmpFileSink::BmpFileSink(AtomicFile& file, ProgressBar& bar, int width, int height)
    : file_(file), bar_(bar), width_(width), height_(height), layout_(width, height) {
    if (width <= 0 || height <= 0) {
        throw failure("the picture has no dimensions to convert");
    }
    const std::vector<std::uint8_t> header = layout_.header();
    file_.resize(static_cast<off_t>(layout_.fileSize()));  // the row padding reads as zeros
    file_.writeAt(header.data(), header.size(), 0);
}

void BmpFileSink::progress(int percent) {
    interruption::check();
    bar_.update(percent);
}

void BmpFileSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    interruption::check();
    if (offset == 0 && pixels_ == 0 && headerBytes_ == 0 && size >= 26 && bytes[0] == 'B' &&
        bytes[1] == 'M') {
        // The driver's own header: only its geometry is looked at.
        const auto width = static_cast<std::int32_t>(le32(bytes + 18));
        const auto height = static_cast<std::int32_t>(le32(bytes + 22));
        if (width != width_ || (height != height_ && height != -height_)) {
            throw failure("the driver's bitmap is " + std::to_string(width) + "x" +
                          std::to_string(height) + ", the picture " + std::to_string(width_) + "x" +
                          std::to_string(height_));
        }
        headerBytes_ = size;
        return;
    }
    if (offset != headerBytes_ + pixels_) {
        throw failure("the driver's bitmap rows came out of order");
    }
    if (pixels_ + size > layout_.pixelBytes()) {
        throw failure("the driver sent more rows than the picture has");
    }
    // Row by row: a piece may start or end inside a row.
    while (size > 0) {
        const std::uint64_t inRow = layout_.rowBytes() - pixels_ % layout_.rowBytes();
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(inRow, size));
        file_.writeAt(bytes, piece, static_cast<off_t>(layout_.fileOffset(pixels_)));
        bytes += piece;
        size -= piece;
        pixels_ += piece;
    }
}

void BmpFileSink::finish() const {
    if (pixels_ != layout_.pixelBytes()) {
        throw failure("the bitmap came short: " + std::to_string(pixels_) + " of " +
                      std::to_string(layout_.pixelBytes()) + " bytes of rows");
    }
}

}  // namespace qvcam
