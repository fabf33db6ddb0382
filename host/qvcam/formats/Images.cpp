/*
 * Encodes pixel rows as an in-memory PNG through libpng, and computes offsets and the header for a
 * bottom-up 24-bit BMP. encodePng reorders the pixels first, then libpng pushes its output through
 * appendToVector into the result. BmpLayout holds no pixels, just sizes fixed at construction.
 */
#include "host/qvcam/formats/Images.h"

#include <png.h>

#include "host/qvcam/ExitCodes.h"

namespace qvcam {

namespace {

// libpng hands over its output in pieces; each is added to the end of the vector registered with
// png_set_write_fn.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The output goes to memory, so there is nothing to flush.
void flushNothing(png_structp) {}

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

std::vector<std::uint8_t> encodePng(const PixelRows& rows) {
    const std::size_t rowBytes = static_cast<std::size_t>(rows.width) * 3;
    // The signs are tested first: the size_t casts would turn a negative dimension into a huge
    // number.
    if (rows.width <= 0 || rows.height <= 0 ||
        rows.pixels.size() != rowBytes * static_cast<std::size_t>(rows.height)) {
        throw failure("the thumbnail has no pixels or not as many as its size says");
    }
    // Red-green-blue rows, top-down, made before libpng runs: nothing below
    // may throw while libpng's jump buffer is armed.
    std::vector<std::uint8_t> rgb(rows.pixels.size());
    std::vector<png_bytep> pointers(static_cast<std::size_t>(rows.height));
    for (int y = 0; y < rows.height; ++y) {
        // With three bottom-up rows, output row 0 is taken from source row 2 and output row 2 from
        // source row 0.
        const int source = rows.bottomUp ? rows.height - 1 - y : y;
        const std::uint8_t* from = rows.pixels.data() + rowBytes * source;
        std::uint8_t* to = rgb.data() + rowBytes * y;
        for (std::size_t x = 0; x < rowBytes; x += 3) {
            // Swaps the outer two bytes of each triple, since PNG wants red first.
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
        }
        pointers[static_cast<std::size_t>(y)] = to;
    }
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw failure("libpng cannot start");
    }
    // No error handler was given above, so a libpng error jumps back here with a nonzero value;
    // the structs are freed before the exception leaves.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw failure("libpng cannot encode the thumbnail");
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width),
                 static_cast<png_uint_32>(rows.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Stored rows are padded to a multiple of four: width 3 gives 9 packed bytes and a stride of 12.
BmpLayout::BmpLayout(int width, int height)
    : width_(width),
      height_(height),
      rowBytes_(static_cast<std::uint64_t>(width) * 3),
      stride_((static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4) {}

// Needs i below pixelBytes(), or the unsigned row subtraction wraps. For 3 x 2 pixels, byte 0
// lands at 54 + 12 = 66 and byte 9, the start of the last row, at 54.
std::uint64_t BmpLayout::fileOffset(std::uint64_t i) const {
    const std::uint64_t row = i / rowBytes_;
    const std::uint64_t column = i % rowBytes_;
    return 54 + (static_cast<std::uint64_t>(height_) - 1 - row) * stride_ + column;
}

std::vector<std::uint8_t> BmpLayout::header() const {
    // Fields not set below stay zero, among them the compression field, where zero means
    // uncompressed. The numbers are stored low byte first, as BMP requires.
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
