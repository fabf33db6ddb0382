// The layout of the 24-bit BMP files qvcam writes from the driver's rows.
#pragma once

#include <cstdint>
#include <vector>

namespace qvcam {

// Where the bytes of a bottom-up 24-bit BMP file go: a 54-byte header, then
// rows rounded up to four bytes, the last row of the picture first.
class BmpLayout {
public:
    BmpLayout(int width, int height);
    std::uint64_t rowBytes() const { return rowBytes_; }      // width x 3
    std::uint64_t storedRowBytes() const { return stride_; }  // rounded up to 4
    std::uint64_t fileSize() const { return 54 + stride_ * static_cast<std::uint64_t>(height_); }
    std::uint64_t pixelBytes() const { return rowBytes_ * static_cast<std::uint64_t>(height_); }
    // The file offset of byte i of the packed top-down pixel stream.
    std::uint64_t fileOffset(std::uint64_t i) const;
    std::vector<std::uint8_t> header() const;

private:
    int width_;
    int height_;
    std::uint64_t rowBytes_;
    std::uint64_t stride_;
};

}  // namespace qvcam
