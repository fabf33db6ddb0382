/*
 * Finds the rows of an uncompressed 8-bit RGB TIFF held in memory, without copying a pixel.
 * readTiffPicture drives a TiffReader, whose readHeader must run first because it sets the byte
 * order for all later numbers. The reader has one read position, shared by its methods; both tag
 * lookups seek to the directory themselves, so they may follow each other in any order. The
 * picture is filled in only after every strip was checked against the size of the data.
 */
#include "imaging/TiffReader.h"

#include <algorithm>
#include <limits>

#include "imaging/TransferResults.h"
#include "platform/trace/Trace.h"

namespace imaging {

namespace {

constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kRowsPerStrip = 278;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kPlanarConfiguration = 284;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

// Two separate limits: readTiffPicture refuses a first directory above 50 entries outright, while
// the tag lookups treat any directory above 100 as not holding the tag.
constexpr std::uint16_t kMostEntries = 50;     // of the first directory
constexpr std::uint16_t kLookupEntries = 100;  // of any directory searched

constexpr std::uint32_t kUncompressed = 1;
constexpr std::uint32_t kRgb = 2;
constexpr std::uint32_t kChunky = 1;

// A tag that may be left out; when present it must have this value.
bool presentAs(TiffReader& reader, std::uint32_t directory, std::uint16_t tag,
               std::uint32_t wanted) {
    const std::uint32_t value = reader.findTag(tag, directory);
    return value == TiffReader::kNoTag || value == wanted;
}

bool eightBitSamples(TiffReader& reader, std::uint32_t directory) {
    std::vector<std::uint32_t> bits;
    if (!reader.tagValues(kBitsPerSample, directory, bits)) {
        // tagValues also fails on a malformed entry, so findTag is asked whether the tag is there
        // at all: a missing tag is accepted, a present but unusable one is not.
        return reader.findTag(kBitsPerSample, directory) == TiffReader::kNoTag;
    }
    for (std::uint32_t value : bits) {
        if (value != 8) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool TiffReader::readHeader() {
    // The header takes 8 bytes: 2 for the byte order, 2 for the magic number and 4 for the offset
    // of the first directory.
    if (size_ < 8) {
        return false;
    }
    if (data_[0] == 'I' && data_[1] == 'I') {
        bigEndian_ = false;
    } else if (data_[0] == 'M' && data_[1] == 'M') {
        bigEndian_ = true;
    } else {
        return false;
    }
    std::uint16_t magic = 0;
    return seek(2) && read16(magic) && magic == 42 && read32(firstDirectory_);
}

bool TiffReader::seek(std::uint64_t offset) {
    // An offset equal to size_ is allowed, and the next read then fails. Keeping position_ at or
    // below size_ is what lets the readers compute size_ - position_ without wrapping below zero.
    if (offset > size_) {
        return false;
    }
    position_ = static_cast<std::size_t>(offset);
    return true;
}

bool TiffReader::read16(std::uint16_t& value) {
    if (size_ - position_ < 2) {
        return false;
    }
    const BYTE* at = data_ + position_;
    // The bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
    value = bigEndian_ ? static_cast<std::uint16_t>(at[0] << 8 | at[1])
                       : static_cast<std::uint16_t>(at[1] << 8 | at[0]);
    position_ += 2;
    return true;
}

bool TiffReader::read32(std::uint32_t& value) {
    if (size_ - position_ < 4) {
        return false;
    }
    const BYTE* at = data_ + position_;
    // The top byte is widened to unsigned before the shift, since 128 or more shifted by 24 would
    // not fit a signed int. The other three bytes fit as they are.
    value = bigEndian_ ? static_cast<std::uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3]
                       : static_cast<std::uint32_t>(at[3]) << 24 | at[2] << 16 | at[1] << 8 | at[0];
    position_ += 4;
    return true;
}

// Returns the first value stored in the entry itself, or kNoTag when the tag is absent or cannot
// be read. Values that take more than four bytes lie elsewhere and the entry holds their offset,
// so lists have to go through tagValues.
std::uint32_t TiffReader::findTag(std::uint16_t tag, std::uint32_t directory) {
    std::uint16_t entries = 0;
    if (!seek(directory) || !read16(entries) || entries > kLookupEntries) {
        return kNoTag;
    }
    for (std::uint16_t i = 0; i < entries; ++i) {
        std::uint16_t found = 0;
        if (!read16(found)) {
            return kNoTag;
        }
        if (found == tag) {
            std::uint16_t type = 0;
            std::uint32_t count = 0;
            if (!read16(type) || !read32(count)) {
                return kNoTag;
            }
            // A short fills only the first two of the four value bytes; reading all four in a
            // big-endian file would turn 3 into 196608.
            if (type == kTypeShort) {
                std::uint16_t value = 0;
                return read16(value) ? value : kNoTag;
            }
            std::uint32_t value = 0;
            return read32(value) ? value : kNoTag;
        }
        // Entries are 12 bytes long, and the 2 of the tag are already read.
        if (!seek(static_cast<std::uint64_t>(position_) + 10)) {
            return kNoTag;
        }
    }
    return kNoTag;
}

bool TiffReader::tagValues(std::uint16_t tag, std::uint32_t directory,
                           std::vector<std::uint32_t>& values) {
    values.clear();
    std::uint16_t entries = 0;
    if (!seek(directory) || !read16(entries) || entries > kLookupEntries) {
        return false;
    }
    for (std::uint16_t i = 0; i < entries; ++i) {
        // Worked out afresh for each entry: in a directory at offset 8, entry 0 starts at 10 and
        // entry 2 at 34.
        const std::uint64_t entry = static_cast<std::uint64_t>(directory) + 2 + 12ULL * i;
        std::uint16_t found = 0;
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        if (!seek(entry) || !read16(found) || !read16(type) || !read32(count)) {
            return false;
        }
        if (found != tag) {
            continue;
        }
        if ((type != kTypeShort && type != kTypeLong) || count == 0) {
            return false;
        }
        const std::uint64_t width = type == kTypeShort ? 2 : 4;
        const std::uint64_t bytes = width * count;
        std::uint32_t offset = 0;
        // Up to four bytes of values stand in the entry, where the position already is: two shorts
        // do, three shorts take 6 bytes and are reached through an offset.
        if (bytes > size_ || (bytes > 4 && (!read32(offset) || !seek(offset)))) {
            return false;
        }
        // With the whole list known to lie inside the data, the reads below cannot fail, so their
        // results go unchecked, and a false count cannot make reserve take memory out of
        // proportion to the file.
        if (bytes > size_ - position_) {
            return false;
        }
        values.reserve(count);
        for (std::uint32_t n = 0; n < count; ++n) {
            if (type == kTypeShort) {
                std::uint16_t value = 0;
                read16(value);
                values.push_back(value);
            } else {
                std::uint32_t value = 0;
                read32(value);
                values.push_back(value);
            }
        }
        return true;
    }
    return false;
}

HRESULT readTiffPicture(const BYTE* data, std::size_t size, TiffPicture& picture) {
    // Reset first, so a failure at any later step leaves an empty picture instead of an earlier
    // one's offsets.
    picture = TiffPicture{};
    TiffReader reader(data, size);
    std::uint16_t entries = 0;
    if (!reader.readHeader() || !reader.seek(reader.firstDirectory()) || !reader.read16(entries)) {
        TRACE("not a TIFF file");
        return E_FAIL;
    }
    if (entries > kMostEntries) {
        TRACE("first directory of %u entries", entries);
        return E_FAIL;
    }
    const std::uint32_t directory = reader.firstDirectory();
    const std::uint32_t compression = reader.findTag(kCompression, directory);
    const std::uint32_t width = reader.findTag(kImageWidth, directory);
    const std::uint32_t height = reader.findTag(kImageLength, directory);
    const std::uint32_t rowsPerStrip = reader.findTag(kRowsPerStrip, directory);
    std::vector<std::uint32_t> offsets;
    if (compression == TiffReader::kNoTag || width == TiffReader::kNoTag ||
        height == TiffReader::kNoTag || rowsPerStrip == TiffReader::kNoTag ||
        !reader.tagValues(kStripOffsets, directory, offsets)) {
        TRACE("a required TIFF tag is missing");
        return E_FAIL;
    }
    // Compression must be stated, whereas the other tags may be left out and are then taken to
    // have the wanted value.
    if (compression != kUncompressed || !presentAs(reader, directory, kSamplesPerPixel, 3) ||
        !presentAs(reader, directory, kPhotometric, kRgb) ||
        !presentAs(reader, directory, kPlanarConfiguration, kChunky) ||
        !eightBitSamples(reader, directory)) {
        TRACE("TIFF is compressed or not 8-bit RGB");
        return kUnsupportedPicture;
    }
    if (width == 0 || height == 0 || rowsPerStrip == 0) {
        return kInvalidPicture;
    }
    constexpr std::uint64_t kLongMax = std::numeric_limits<LONG>::max();
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 3;
    if (rowBytes * height > kLongMax) {
        return kBufferOverflow;
    }
    // Files may state more rows per strip than the picture has, so the number is cut to the
    // height. With 100 rows at 40 a strip, (100 + 39) / 40 gives 3 strips, the last with 20 rows.
    const std::uint64_t perStrip = std::min<std::uint64_t>(rowsPerStrip, height);
    const std::uint64_t strips = (height + perStrip - 1) / perStrip;
    std::vector<std::uint32_t> counts;
    // Byte counts are optional: without a usable list, the strips are checked against the data's
    // size alone.
    const bool haveCounts = reader.tagValues(kStripByteCounts, directory, counts);
    if (offsets.size() < strips || (haveCounts && counts.size() < strips)) {
        TRACE("TIFF has fewer strips than rows");
        return kInvalidPicture;
    }
    for (std::uint64_t i = 0; i < strips; ++i) {
        const std::uint64_t rows = std::min<std::uint64_t>(perStrip, height - i * perStrip);
        const std::uint64_t bytes = rows * rowBytes;
        // The offset is compared first, so that size - offsets[i] cannot wrap. A byte count may
        // exceed what the rows need but not fall short of it.
        if (offsets[i] > size || bytes > size - offsets[i] || (haveCounts && counts[i] < bytes)) {
            TRACE("TIFF strip %llu lies outside the file", static_cast<unsigned long long>(i));
            return kInvalidPicture;
        }
    }
    picture.width = width;
    picture.height = height;
    picture.rowsPerStrip = static_cast<std::size_t>(perStrip);
    // Surplus offsets are dropped, leaving exactly one for each strip checked above.
    offsets.resize(static_cast<std::size_t>(strips));
    picture.stripOffsets = std::move(offsets);
    // Borrowed, not copied: data must outlive the picture.
    picture.data = data;
    return S_OK;
}

}  // namespace imaging
