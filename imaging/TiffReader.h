// A small reader of uncompressed TIFF pictures held in memory: the value
// readers, the tag lookup of an image file directory (IFD), and the layout of
// the first image's rows.
//
// Values follow the file's byte-order mark (II little-endian, MM big-endian).
// Every read is checked against the end of the file: a value, a directory or
// a strip that lies outside it is a failure, never a read beyond the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/types.h"

namespace imaging {

class TiffReader {
public:
    static constexpr std::uint32_t kNoTag = 0xFFFFFFFF;

    TiffReader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}

    // Reads the byte-order mark and the magic number 42; false when the data
    // is not a TIFF file.
    bool readHeader();
    std::uint32_t firstDirectory() const { return firstDirectory_; }
    bool bigEndian() const { return bigEndian_; }
    void setBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

    // The value readers, at the current position; false (and nothing read)
    // at the end of the file.
    bool seek(std::uint64_t offset);
    bool read16(std::uint16_t& value);
    bool read32(std::uint32_t& value);

    // The tag's first value in the directory at offset: SHORT values read as
    // 16 bits, others as 32. kNoTag when the tag is missing, the directory
    // has more than 100 entries, or it runs past the end of the file.
    std::uint32_t findTag(std::uint16_t tag, std::uint32_t directory);
    // Every value of a SHORT or LONG tag; false when it is missing, of
    // another type, or its values lie outside the file.
    bool tagValues(std::uint16_t tag, std::uint32_t directory, std::vector<std::uint32_t>& values);

private:
    const BYTE* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool bigEndian_ = false;
    std::uint32_t firstDirectory_ = 0;
};

// The rows of the first image: 3 samples of 8 bits per pixel (red, green,
// blue), top-down, in strips of rowsPerStrip rows.
struct TiffPicture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t rowsPerStrip = 0;
    std::vector<std::uint32_t> stripOffsets;
    const BYTE* data = nullptr;

    const BYTE* row(std::size_t y) const {
        return data + stripOffsets[y / rowsPerStrip] + (y % rowsPerStrip) * width * 3;
    }
};

// S_OK with the layout checked against the file; E_FAIL when the data is not
// a TIFF, its first directory has more than 50 entries or lacks one of
// ImageWidth, ImageLength, Compression, StripOffsets, RowsPerStrip;
// kUnsupportedPicture when it is compressed or not 8-bit RGB in one plane;
// kInvalidPicture when its strips do not hold its rows; kBufferOverflow when
// its rows do not fit the 32-bit sizes of a transfer.
HRESULT readTiffPicture(const BYTE* data, std::size_t size, TiffPicture& picture);

}  // namespace imaging
