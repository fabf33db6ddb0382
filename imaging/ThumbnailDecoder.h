// Thumbnails to the pixels a picture item's thumbnail property carries: blue,
// green, red bytes, rows of width × 3 bytes, bottom-up (the first row of the
// thumbnail last). Large thumbnails are reduced inside the decoder, by 2, 4
// or 8 when either side is above 300, 600 or 1200 pixels.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/win32/types.h"

namespace imaging {

struct ThumbnailPixels {
    BYTE* pixels = nullptr;  // LocalAlloc'd; the caller frees it with LocalFree
    std::size_t size = 0;    // height × width × 3
    LONG width = 0;
    LONG height = 0;
};

enum class ThumbnailOutcome {
    decoded,
    undecodable,  // not a JPEG, damaged, over kMaxThumbnailPixels or
                  // kMaxThumbnailScans, or colours that are not grey or RGB
    noMemory,     // the pixel buffer cannot be had; the geometry was reported
};

// The reduction for a thumbnail stored at width × height: 1, 2, 4 or 8.
unsigned thumbnailReduction(unsigned width, unsigned height);

// The largest stored thumbnail decoded (2048 × 1536 pixels, reduced to 256 ×
// 192). Decoding time follows the stored size whatever the reduction, and a
// few hundred bytes of arithmetic-coded JPEG can claim 4 gigapixels: minutes
// of work and a buffer of hundreds of megabytes per picture, taken while its
// item is built.
constexpr unsigned long long kMaxThumbnailPixels = 2048ULL * 1536;

// The most scans of a thumbnail decoded. A progressive JPEG usually has ten;
// every scan is a pass over the whole thumbnail, so one of hundreds of nearly
// empty scans would cost seconds of work per picture.
constexpr int kMaxThumbnailScans = 32;

// Whether a thumbnail stored at width × height is within kMaxThumbnailPixels.
constexpr bool thumbnailSizeDecoded(unsigned width, unsigned height) {
    return static_cast<unsigned long long>(width) * height <= kMaxThumbnailPixels;
}

// Decodes the JPEG in data. geometry receives the decoded width and height
// before the pixel buffer is allocated. On anything but decoded, out holds
// no buffer.
ThumbnailOutcome decodeThumbnail(const BYTE* data, std::size_t size,
                                 const std::function<void(LONG width, LONG height)>& geometry,
                                 ThumbnailPixels& out);

}  // namespace imaging
