/*
 * Computes the positions and header fields of a bottom-up 24-bit BMP. The constructor fixes the
 * packed and padded row sizes, from which fileOffset and header work. No pixels are held here.
 */
#include "host/qvcam/formats/BmpLayout.h"

namespace qvcam {

namespace {

void put16(std::uint8_t* at, unsigned value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// Integer division rounds the stride up to a multiple of four: width 5 gives 15 packed bytes and
// (15 + 3) / 4 * 4 = 16 stored.
BmpLayout::BmpLayout(int width, int height)
    : width_(width),
      height_(height),
      rowBytes_(static_cast<std::uint64_t>(width) * 3),
      stride_((static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4) {}

// For 2 x 3 pixels (rows of 6, stored as 8), byte 7 is row 1, column 1: 54 + (3 - 1 - 1) * 8 + 1 =
// 63.
std::uint64_t BmpLayout::fileOffset(std::uint64_t i) const {
    const std::uint64_t row = i / rowBytes_;
    const std::uint64_t column = i % rowBytes_;
    return 54 + (static_cast<std::uint64_t>(height_) - 1 - row) * stride_ + column;
}

std::vector<std::uint8_t> BmpLayout::header() const {
    std::vector<std::uint8_t> bytes(54, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(&bytes[2], static_cast<std::uint32_t>(fileSize()));
    put32(&bytes[10], 54);
    put32(&bytes[14], 40);
    put32(&bytes[18], static_cast<std::uint32_t>(width_));
    put32(&bytes[22], static_cast<std::uint32_t>(height_));  // positive: bottom-up
    put16(&bytes[26], 1);
    put16(&bytes[28], 24);
    put32(&bytes[34], static_cast<std::uint32_t>(stride_ * static_cast<std::uint64_t>(height_)));
    put32(&bytes[38], 2835);  // 72 dots per inch
    put32(&bytes[42], 2835);
    return bytes;
}

}  // namespace qvcam
