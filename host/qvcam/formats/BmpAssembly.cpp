/*
 * Turns the driver's bitmap messages into checked positions in a BMP file. A header goes through
 * takeHeader, and start then fixes the layout that place and checkPiece need. pixels_ carries the
 * progress from piece to piece.
 */
#include "host/qvcam/formats/BmpAssembly.h"

#include <climits>

#include "host/common/ToolError.h"

namespace qvcam {

namespace {

std::int32_t le32(const std::uint8_t* at) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
        static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace

bool BmpAssembly::takeHeader(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    // The height field ends at byte 25, hence the 26-byte minimum.
    if (offset != 0 || pixels_ != 0 || size < 26 || bytes[0] != 'B' || bytes[1] != 'M') {
        return false;
    }
    // Only the header's geometry is taken.
    const std::int32_t width = le32(bytes + 18);
    const std::int32_t height = le32(bytes + 22);
    // INT32_MIN is turned away because negating it below would overflow.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        throw qvtool::failure("the driver's bitmap header is unusable");
    }
    width_ = width;
    height_ = height < 0 ? -height : height;
    headerBytes_ = size;
    return true;
}

const BmpLayout& BmpAssembly::start() {
    if (width_ <= 0 || height_ <= 0) {
        throw qvtool::failure("the picture has no dimensions to convert");
    }
    return layout_.emplace(width_, height_);
}

void BmpAssembly::checkPiece(std::uint64_t offset, std::size_t size) const {
    // With a 54-byte header and 6 pixel bytes received, the next piece must start at 60; without a
    // header, at 6.
    if (offset != headerBytes_ + pixels_) {
        throw qvtool::failure("the driver's bitmap rows came out of order");
    }
    if (pixels_ + size > layout_->pixelBytes()) {
        throw qvtool::failure("the driver sent more rows than the picture has");
    }
}

}  // namespace qvcam
