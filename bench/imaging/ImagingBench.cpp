// Picture conversion against bare decoding. Each measurement decodes the
// same JPEG data: the baseline with libjpeg-turbo alone (memory source, the
// library's default output, every row into one buffer, nothing else), the
// driver's path through ImageFormat::LoadJpegPicture (a 960 × 1280 picture to
// bitmap rows in a transfer buffer) or the thumbnail decoder. Rounds
// alternate; the best round of each counts, as other load on the machine only
// ever slows a round down. Times are this thread's processor time. Prints the
// times and the ratio baseline / driver (target: at least 0.9).
//
// A thumbnail decoder hands out a new buffer each time, so the baseline
// allocates its buffer per decode too: where a small buffer lies against the
// library's own row buffers (4 KiB aliasing) moves either side by up to 15 %,
// and a buffer kept for all rounds would measure that placement, not the code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <vector>

#include "front/CameraFactory.h"
#include "imaging/ImageFormat.h"
#include "imaging/ThumbnailDecoder.h"
#include "platform/win32/memory.h"
#include "sim/camera/JpegTools.h"

// After the Win32 types, whose TRUE and FALSE libjpeg would otherwise define.
#include <cstdio>

#include <jpeglib.h>

// No camera is ever made here.
AbstractCamera* createCamera() {
    return nullptr;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kRounds = 60;

// A camera-like picture: smooth gradients with sensor grain.
Bytes cameraJpeg(int width, int height, int quality) {
    qvsim::RgbImage image{width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    std::uint32_t random = 0x2545F491u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            random = random * 1664525u + 1013904223u;
            const int grain = static_cast<int>(random >> 27) - 16;
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height - grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(
                std::clamp((x + y) * 127 / (width + height) + 64, 0, 255));
        }
    }
    Bytes jpeg = qvsim::encodeJpeg(image, quality);
    if (jpeg.empty()) {
        throw std::runtime_error("no test picture");
    }
    return jpeg;
}

// libjpeg-turbo alone: decode from memory, reduced by 1/denominator, every
// row into one buffer (out, or one allocated for this decode).
void bareDecode(const Bytes& jpeg, unsigned denominator, Bytes* out) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    const std::size_t rowBytes =
        static_cast<std::size_t>(info.output_width) * info.output_components;
    Bytes fresh;
    Bytes& rowsOut = out != nullptr ? *out : fresh;
    rowsOut.resize(rowBytes * info.output_height);
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION wanted = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = rowsOut.data() + (first + i) * rowBytes;
        }
        jpeg_read_scanlines(&info, rows, wanted);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

// The processor time of this thread: time the machine gives to others
// (several builds share it) does not count against either side.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()>& work) {
    const double start = threadSeconds();
    work();
    return threadSeconds() - start;
}

// Best times of the baseline and the driver's path, alternating rounds.
std::pair<double, double> race(const std::function<void()>& baseline,
                               const std::function<void()>& driver) {
    baseline();  // warm caches and the allocator
    driver();
    double bestBaseline = 1e9;
    double bestDriver = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        bestBaseline = std::min(bestBaseline, seconds(baseline));
        bestDriver = std::min(bestDriver, seconds(driver));
    }
    return {bestBaseline, bestDriver};
}

void report(const char* what, std::pair<double, double> times) {
    std::printf("%-46s bare %8.3f ms  driver %8.3f ms  ratio %.3f (target >= 0.9)\n", what,
                times.first * 1e3, times.second * 1e3, times.first / times.second);
}

void pictureToBitmap() {
    const Bytes jpeg = cameraJpeg(960, 1280, 92);
    Bytes bare;
    Bytes buffer(960 * 3 * 1280);
    ImageFormat converter;
    MINIDRV_TRANSFER_CONTEXT transfer{};
    transfer.lSize = sizeof transfer;
    transfer.guidFormatID = WiaImgFmt_BMP;
    transfer.tymed = TYMED_FILE;
    transfer.pTransferBuffer = buffer.data();
    transfer.lBufferSize = static_cast<LONG>(buffer.size());
    std::printf("picture: %zu bytes of JPEG, 960 x 1280\n", jpeg.size());
    report("LoadJpegPicture to bitmap rows, 960 x 1280",
           race([&] { bareDecode(jpeg, 1, &bare); },
                [&] {
                    if (converter.LoadJpegPicture(jpeg.data(), static_cast<LONG>(jpeg.size()),
                                                  &transfer) != S_OK) {
                        throw std::runtime_error("conversion failed");
                    }
                }));
}

void thumbnail(int width, int height) {
    const Bytes jpeg = cameraJpeg(width, height, 75);
    const unsigned reduction = imaging::thumbnailReduction(width, height);
    char what[64];
    std::snprintf(what, sizeof what, "thumbnail %d x %d (reduced by %u)", width, height, reduction);
    report(what, race([&] { bareDecode(jpeg, reduction, nullptr); },
                      [&] {
                          imaging::ThumbnailPixels pixels;
                          if (imaging::decodeThumbnail(jpeg.data(), jpeg.size(), nullptr, pixels) !=
                              imaging::ThumbnailOutcome::decoded) {
                              throw std::runtime_error("thumbnail failed");
                          }
                          LocalFree(pixels.pixels);
                      }));
}

}  // namespace

int main() {
    pictureToBitmap();
    thumbnail(160, 120);
    thumbnail(640, 480);
    return 0;
}
