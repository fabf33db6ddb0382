// The driver's bitmap as a callback transfer delivers it: its header first
// (offset 0; again, corrected, when the decoded picture differs from what the
// item announced), then rows of width x 3 bytes, top-down, in pieces that may
// start or end inside a row. BmpAssembly keeps the header's geometry, checks
// the rows' order and count, and says where each piece goes in a bottom-up
// BMP file of that geometry with rows rounded up to four bytes. The sinks
// own the bytes (a file, a block of memory); this owns the arithmetic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/qvcam/formats/BmpLayout.h"

namespace qvcam {

class BmpAssembly {
public:
    // width and height: the item's, used when the driver sends no header.
    BmpAssembly(int width, int height) : width_(width), height_(height) {}

    // True when the message is the driver's header (its geometry is kept;
    // throws when the geometry is unusable).
    bool takeHeader(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
    bool started() const { return layout_.has_value(); }
    // Fixes the file's layout from the geometry known now; throws when
    // there is none.
    const BmpLayout& start();
    // The layout; start() must have run.
    const BmpLayout& layout() const { return *layout_; }
    std::uint64_t pixels() const { return pixels_; }  // pixel bytes received

    // Checks a piece of rows against what came before, then calls
    // write(fileOffset, bytes, size) for each part of it that lies in one row.
    template <typename Write>
    void place(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size, Write write) {
        checkPiece(offset, size);
        while (size > 0) {
            const std::uint64_t inRow = layout_->rowBytes() - pixels_ % layout_->rowBytes();
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(inRow, size));
            write(layout_->fileOffset(pixels_), bytes, piece);
            bytes += piece;
            size -= piece;
            pixels_ += piece;
        }
    }

private:
    void checkPiece(std::uint64_t offset, std::size_t size) const;

    int width_;
    int height_;
    std::optional<BmpLayout> layout_;  // set by the first row
    std::uint64_t headerBytes_ = 0;    // the driver's header, at the item's start
    std::uint64_t pixels_ = 0;
};

}  // namespace qvcam
