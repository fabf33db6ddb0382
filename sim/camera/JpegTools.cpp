/*
 * Turns RGB pixels into JPEG bytes and back in memory with libjpeg, and builds small thumbnails
 * from whole JPEGs. A thumbnail passes through all of it: the header gives the dimensions, these
 * choose a reduced decoding scale, the decoded pixels are sampled down to the final size, and the
 * result is encoded again. libjpeg reports fatal errors through a callback that must not return,
 * so each codec function sets a jump point first and turns a failure into an empty result.
 */
#include "sim/camera/JpegTools.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <jpeglib.h>

namespace qvsim {
namespace {

constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;

// base must stay the first member: libjpeg hands back a pointer to it, and jumpOut casts that
// pointer to the whole structure.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg's default handler ends the process. This one jumps to the setjmp of the function that
// made the call, which must still be running.
[[noreturn]] void jumpOut(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Drops warnings and trace messages, so damaged data that libjpeg can work around still decodes,
// without output on stderr.
void silence(j_common_ptr, int) {}

// Width and height from the JPEG's header; nullopt when it does not parse.
std::optional<std::pair<int, int>> readDimensions(const std::vector<std::uint8_t>& jpeg) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    errors.base.emit_message = silence;
    // setjmp returns 0 when first called and 1 after jumpOut, so this branch is the failure path
    // for the libjpeg calls below.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    const std::pair<int, int> size{static_cast<int>(info.image_width),
                                   static_cast<int>(info.image_height)};
    jpeg_destroy_decompress(&info);
    return size;
}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const RgbImage& image, int quality) {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // Locals touched after setjmp and read after a longjmp must not live in
    // registers only; these are not touched in between.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Rows are packed without padding, so pixels must hold at least width * height * 3 bytes; the
    // size is not checked here.
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The buffer comes from libjpeg's own malloc, so the bytes are copied out and it is released
    // with free, not delete.
    std::vector<std::uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

std::optional<RgbImage> decodeJpeg(const std::vector<std::uint8_t>& jpeg, int denominator) {
    if (jpeg.empty()) {
        return std::nullopt;
    }
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    errors.base.emit_message = silence;
    // The image lives on the heap because a jump back would leave locals changed since setjmp with
    // undefined values. The pointer itself does not change after setjmp, so the failure path can
    // delete through it.
    RgbImage* volatile image = new RgbImage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        delete image;
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(denominator);
    jpeg_start_decompress(&info);
    // libjpeg settles the scaled size in jpeg_start_decompress, so the buffer is sized after that
    // call.
    image->width = static_cast<int>(info.output_width);
    image->height = static_cast<int>(info.output_height);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
    image->pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->pixels.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    RgbImage result = std::move(*image);
    delete image;
    return result;
}

std::optional<std::vector<std::uint8_t>> makeThumbnail(const std::vector<std::uint8_t>& jpeg) {
    // Let libjpeg do most of the shrinking, then sample to fit 160x120.
    const auto size = jpeg.empty() ? std::nullopt : readDimensions(jpeg);
    if (!size || size->first == 0 || size->second == 0) {
        return std::nullopt;
    }
    // Picks the strongest reduction that still covers 160x120. 1600x1200 stays at 8 (200x150);
    // 640x480 gives 80x60 at 8, so it moves to 4 (160x120). Small pictures end at 1.
    int denominator = 8;
    while (denominator > 1 &&
           (size->first / denominator < kThumbWidth || size->second / denominator < kThumbHeight)) {
        denominator /= 2;
    }
    const auto source = decodeJpeg(jpeg, denominator);
    if (!source || source->width == 0 || source->height == 0) {
        return std::nullopt;
    }
    // Fit within 160x120, keeping the aspect ratio.
    int width = kThumbWidth;
    // Width is fixed first, then height if that comes out too tall. A 300x400 source gives height
    // 213, over the limit, so it becomes 90x120. Smaller sources are enlarged: 100x80 becomes
    // 150x120.
    int height = static_cast<int>(static_cast<long>(source->height) * kThumbWidth / source->width);
    if (height > kThumbHeight) {
        height = kThumbHeight;
        width = static_cast<int>(static_cast<long>(source->width) * kThumbHeight / source->height);
    }
    // A very flat or narrow picture can round to 0: 2000x5 gives height 0, raised here to 1 so
    // that the divisions below work.
    width = std::max(width, 1);
    height = std::max(height, 1);
    RgbImage thumb{width, height,
                   std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        // Takes the nearest source row at or above the exact position. From 150 rows to 120, row
        // 119 reads row 148, so the index stays below the source height.
        const int sy = static_cast<int>(static_cast<long>(y) * source->height / height);
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<long>(x) * source->width / width);
            const std::uint8_t* from =
                source->pixels.data() + (static_cast<std::size_t>(sy) * source->width + sx) * 3;
            std::uint8_t* to = thumb.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    auto bytes = encodeJpeg(thumb, 75);
    if (bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace qvsim
