#include "host/qvcam/mount/MemorySinks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "host/qvcam/Outcome.h"

namespace qvcam::mount {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void FetchSink::progress(int) {
    if (stopping_ || fetch_.cancelled()) {
        throw failure("the transfer is no longer wanted");
    }
}

void FetchSink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    if (stopping_) {
        throw failure("the folder is being unmounted");
    }
    fetch_.append(offset, bytes, size);
}

void BmpMemorySink::check() const {
    if (stopping_ || fetch_.cancelled()) {
        throw failure("the conversion is no longer wanted");
    }
}

void BmpMemorySink::progress(int) {
    check();
}

void BmpMemorySink::begin() {
    if (width_ <= 0 || height_ <= 0) {
        throw failure("the picture has no dimensions to convert");
    }
    layout_.emplace(width_, height_);
    if (layout_->fileSize() > kLimit) {
        throw failure("the bitmap would be larger than a mount makes in memory");
    }
    file_ = layout_->header();
    file_.resize(static_cast<std::size_t>(layout_->fileSize()), 0);
}

void BmpMemorySink::data(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
    check();
    if (offset == 0 && pixels_ == 0 && size >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
        const auto width = static_cast<std::int32_t>(le32(bytes + 18));
        const auto height = static_cast<std::int32_t>(le32(bytes + 22));
        if (width <= 0 || height == 0 || height == INT32_MIN) {
            throw failure("the driver's bitmap header is unusable");
        }
        width_ = width;
        height_ = height < 0 ? -height : height;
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
    while (size > 0) {
        const std::uint64_t inRow = layout_->rowBytes() - pixels_ % layout_->rowBytes();
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(inRow, size));
        std::memcpy(file_.data() + layout_->fileOffset(pixels_), bytes, piece);
        bytes += piece;
        size -= piece;
        pixels_ += piece;
    }
}

void BmpMemorySink::finish() {
    if (!layout_) {
        begin();
    }
    if (pixels_ != layout_->pixelBytes()) {
        throw failure("the bitmap came short");
    }
    fetch_.append(0, file_.data(), file_.size());
}

}  // namespace qvcam::mount
