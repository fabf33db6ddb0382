// Pixels as the driver hands them: blue-green-red triples, rows of exactly
// width x 3 bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace qvcam {

struct PixelRows {
    int width = 0;
    int height = 0;
    bool bottomUp = false;             // the last row of the picture first
    std::vector<std::uint8_t> pixels;  // blue, green, red; width x 3 per row
};

}  // namespace qvcam
