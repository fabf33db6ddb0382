// Pixel rows as a PNG file.
#pragma once

#include <cstdint>
#include <vector>

#include "host/qvcam/formats/PixelRows.h"

namespace qvcam {

// A PNG file (8-bit RGB) of rows. Throws a failure ToolError when libpng
// refuses, or when the rows do not hold width x height pixels.
std::vector<std::uint8_t> encodePng(const PixelRows& rows);

}  // namespace qvcam
