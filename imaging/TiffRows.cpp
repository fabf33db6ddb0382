/*
 * Copies consecutive picture rows into the caller's targets, each call continuing at the row after
 * the last one copied.
 */
#include "imaging/TiffRows.h"

#include "imaging/PixelRows.h"

namespace imaging {

std::size_t TiffRows::read(BYTE* const* targets, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++next_) {
        copyRgbAsBgr(targets[i], tiff_.row(next_), tiff_.width);
    }
    return count;
}

}  // namespace imaging
