// Pixel rows as the driver hands them out: 3 bytes per pixel, rows of exactly
// width × 3 bytes one behind the other (not rounded up to four bytes).
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

namespace imaging {

// Exchanges row i with row rows - 1 - i through one scratch row, so that a
// top-down image ends bottom-up (a middle row stays). Leaves the image as it
// was when the scratch row cannot be had.
void reverseRows(BYTE* image, std::size_t rows, std::size_t rowBytes);

// Copies pixels red-green-blue pixels from source to target as blue-green-red.
void copyRgbAsBgr(BYTE* target, const BYTE* source, std::size_t pixels);

}  // namespace imaging
