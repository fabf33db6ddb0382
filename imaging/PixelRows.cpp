/*
 * Reorders packed rows and pixels in plain memory, with no state kept between calls.
 */
#include "imaging/PixelRows.h"

#include <cstring>

#include "platform/win32/memory.h"

namespace imaging {

void reverseRows(BYTE* image, std::size_t rows, std::size_t rowBytes) {
    auto* scratch = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, rowBytes));
    if (scratch == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < rows / 2; ++i) {
        BYTE* upper = image + i * rowBytes;
        BYTE* lower = image + (rows - 1 - i) * rowBytes;
        std::memcpy(scratch, upper, rowBytes);
        std::memcpy(upper, lower, rowBytes);
        std::memcpy(lower, scratch, rowBytes);
    }
    LocalFree(scratch);
}

void copyRgbAsBgr(BYTE* target, const BYTE* source, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, target += 3, source += 3) {
        // Red is held back before the first write, so the copy also works in place, with target
        // equal to source; otherwise target[0] would overwrite it.
        const BYTE red = source[0];
        target[1] = source[1];
        target[0] = source[2];
        target[2] = red;
    }
}

}  // namespace imaging
