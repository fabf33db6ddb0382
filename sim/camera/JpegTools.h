// JPEG encoding and decoding in memory, for the simulator's pictures and
// thumbnails.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qvsim {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows top-down, red-green-blue
};

// Baseline JPEG of image at quality (1..100). Empty on failure.
std::vector<std::uint8_t> encodeJpeg(const RgbImage& image, int quality);

// Decodes jpeg, letting libjpeg scale by 1/denominator (1, 2, 4 or 8).
std::optional<RgbImage> decodeJpeg(const std::vector<std::uint8_t>& jpeg, int denominator = 1);

// A thumbnail of about 160x120 (fitted, aspect kept) as a JPEG; nullopt when
// jpeg does not decode.
std::optional<std::vector<std::uint8_t>> makeThumbnail(const std::vector<std::uint8_t>& jpeg);

}  // namespace qvsim
