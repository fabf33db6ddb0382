// The steps both conversions (JPEG and TIFF) share: messages to the
// application's callback, the pass-through of a picture in its own format,
// and the checks that decoded rows fit the transfer and agree with the bitmap
// header the application receives.
//
// The item's geometry is an estimate made before the picture is read, so the
// rows may differ from the header the service wrote. The header and the
// transfer context are then made to describe the rows. A file transfer needs
// the rows to fit the transfer buffer from cbOffset on, else kBufferOverflow
// before any pixel is written. A callback transfer sends its header only
// then, once, with the true sizes whether they are smaller or larger than
// estimated (an application that appends what it gets must never see a
// second header); any picture converts whose rows take at most
// kMostUnannouncedRowBytes beyond the estimate.
//
// An application that answers a data message with anything but S_OK stops
// the transfer, and its answer is the transfer's result, a failure as a
// failure.
#pragma once

#include <cstddef>

#include "imaging/HeaderStep.h"
#include "platform/wia/Wia.h"

namespace imaging {

// The most bytes of rows a callback transfer sends when the picture is larger
// than announced: 64 MiB, a picture of 22 million pixels, far beyond these
// cameras' pictures.
inline constexpr long long kMostUnannouncedRowBytes = 64LL << 20;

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
// lBufferSize bytes from the start of the buffer, behind the header (when
// there is one); an answer other than S_OK stops it and is returned. An empty
// picture gives one message of length 0.
HRESULT passThroughByCallback(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT& transfer,
                              const HeaderStep& header);

// File transfer: rows of width × 3 bytes go to pTransferBuffer + cbOffset.
// Checks the buffer and the fit, and settles the header.
HRESULT prepareBufferRows(MINIDRV_TRANSFER_CONTEXT& transfer, std::size_t width,
                          std::size_t height);

// Callback transfer: checks that one row fits the buffer and the rows the
// transfer, and settles the header (nothing is sent).
HRESULT prepareCallbackRows(MINIDRV_TRANSFER_CONTEXT& transfer, std::size_t width,
                            std::size_t height);

// Callback transfer: the header through step (see HeaderStep), when there is
// one; S_OK without a header, E_INVALIDARG for one larger than the buffer
// (nothing sent), else the application's answer.
HRESULT sendHeader(MINIDRV_TRANSFER_CONTEXT& transfer, const HeaderStep& step);

}  // namespace imaging
