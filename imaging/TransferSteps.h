// The steps both conversions (JPEG and TIFF) share: messages to the
// application's callback, the pass-through of a picture in its own format,
// and the checks that decoded rows fit the transfer and agree with the bitmap
// header the application receives.
//
// The item's geometry is an estimate made before the picture is read, so the
// rows may differ from the header the service wrote. Where the rows fit
// (the transfer buffer from cbOffset on; in a callback transfer, the size
// announced to the application) the header and the transfer context are made
// to describe them; a callback transfer then sends the corrected header again
// at offset 0. Rows that do not fit fail with kBufferOverflow before any
// pixel is written.
#pragma once

#include <cstddef>

#include "platform/wia/Wia.h"

namespace imaging {

// One message to the application's callback (S_OK when there is none).
HRESULT notify(MINIDRV_TRANSFER_CONTEXT& transfer, LONG reason, LONG status, LONG percent,
               LONG offset, LONG length);

// done × 100 / total, truncated and kept within 0..100; 100 when total is 0.
LONG percentOf(long long done, long long total);

// File transfer in the picture's own format: the picture goes to the start of
// the buffer, or kBufferOverflow when it is larger than the buffer; a status
// message of 100 % follows when there is a callback. The result is the
// callback's when callbackDecides, else S_OK (or the overflow).
HRESULT passThroughToBuffer(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT& transfer,
                            bool callbackDecides);

// Callback transfer in the picture's own format: chunks of at most
// lBufferSize bytes from the start of the buffer; stops at a result other
// than S_OK. An empty picture gives one message of length 0.
HRESULT passThroughByCallback(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT& transfer);

// File transfer: rows of width × 3 bytes go to pTransferBuffer + cbOffset.
// Checks the buffer and the fit, and settles the header.
HRESULT prepareBufferRows(MINIDRV_TRANSFER_CONTEXT& transfer, std::size_t width,
                          std::size_t height);

// Callback transfer: checks that one row fits the buffer and the rows fit
// what was announced, and sends a corrected header when it disagreed.
HRESULT prepareCallbackRows(MINIDRV_TRANSFER_CONTEXT& transfer, std::size_t width,
                            std::size_t height);

}  // namespace imaging
