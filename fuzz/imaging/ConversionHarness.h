// What the JPEG and TIFF conversion targets share: one transfer built from
// the input's first bytes, the rest being the camera's picture.
//
//   byte 0     bit 0: callback transfer (else file transfer)
//              bit 1: the picture's own format (pass-through)
//              bit 2: callback transfers ask for a memory bitmap
//              bit 3: the service wrote a file header (54 bytes, else 40)
//              bits 4-7: the application refuses data message n (0: never)
//   bytes 1-4  the item's estimated width and height (16 bits each, at most 2048)
//   bytes 5-7  the transfer buffer's size (at most 256 KiB)
//
// Whatever the picture holds, the converter returns one of its documented
// results, writes only inside the buffer, sends no data message longer than
// the buffer, and a bitmap it reports done is described exactly by the
// transfer (rows of width × 3 bytes) and fits the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/ImageFormat.h"
#include "platform/wia/Wia.h"

namespace fuzzimaging {

using Loader = HRESULT (ImageFormat::*)(const BYTE*, LONG, MINIDRV_TRANSFER_CONTEXT*);
using CallbackLoader = HRESULT (ImageFormat::*)(const BYTE*, LONG, MINIDRV_TRANSFER_CONTEXT*,
                                                const imaging::HeaderStep&);

struct Loaders {
    Loader file;
    CallbackLoader callback;
    GUID ownFormat;
};

void convert(const std::uint8_t* data, std::size_t size, const Loaders& loaders);

}  // namespace fuzzimaging
