/*
 * Encodes blue-green-red pixel rows as a PNG held in memory. encodePng checks the size, copies the
 * rows into PNG's order, and then has libpng write through appendToVector into the vector it
 * returns. Failures surface as exceptions, after the libpng structs are released.
 */
#include "host/qvcam/formats/PngRows.h"

#include <png.h>

#include "host/common/ToolError.h"

namespace qvcam {

namespace {

// Runs once for each block libpng emits, so the output must be appended and not replaced.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

}  // namespace

std::vector<std::uint8_t> encodePng(const PixelRows& rows) {
    const std::size_t rowBytes = static_cast<std::size_t>(rows.width) * 3;
    // A dimension of zero or less is refused before the product is compared, as the casts to
    // size_t would hide a negative sign.
    if (rows.width <= 0 || rows.height <= 0 ||
        rows.pixels.size() != rowBytes * static_cast<std::size_t>(rows.height)) {
        throw qvtool::failure("the thumbnail has no pixels or not as many as its size says");
    }
    // Red-green-blue rows, top-down, made before libpng runs: nothing below
    // may throw while libpng's jump buffer is armed.
    std::vector<std::uint8_t> rgb(rows.pixels.size());
    std::vector<png_bytep> pointers(static_cast<std::size_t>(rows.height));
    for (int y = 0; y < rows.height; ++y) {
        // PNG stores the top row first. For a bottom-up source of height 4, y = 0 reads row 3 and
        // y = 3 reads row 0.
        const int source = rows.bottomUp ? rows.height - 1 - y : y;
        const std::uint8_t* from = rows.pixels.data() + rowBytes * source;
        std::uint8_t* to = rgb.data() + rowBytes * y;
        for (std::size_t x = 0; x < rowBytes; x += 3) {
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
        // Also reached when png itself is null, which libpng's destroy function accepts.
        png_destroy_write_struct(&png, nullptr);
        throw qvtool::failure("libpng cannot start");
    }
    // setjmp returns 0 on the first pass; a later libpng error returns here with a nonzero value,
    // as no error handler was installed.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw qvtool::failure("libpng cannot encode the thumbnail");
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width),
                 static_cast<png_uint_32>(rows.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Takes one pointer per row; they point into rgb, which must outlive this call.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace qvcam
