// TIFF pictures: passed through, or their rows copied out as bitmap rows.
#include <algorithm>

#include "imaging/ImageFormat.h"
#include "imaging/PixelRows.h"
#include "imaging/TiffReader.h"
#include "imaging/TransferSteps.h"
#include "platform/trace/Trace.h"

namespace {

// Guards the casts to size_t in both loaders: a negative size would become a huge one. A null
// picture passes with size 0, which readTiffPicture then refuses as too short for a header.
bool validPicture(const BYTE* picture, LONG size) {
    return size >= 0 && (size == 0 || picture != nullptr);
}

}  // namespace

// Writes the whole picture into the transfer buffer. The TIFF is parsed and its strips checked
// before prepareBufferRows sees the transfer, so once copying begins there is no failure left to
// report.
HRESULT ImageFormat::LoadTiffPicture(const BYTE* picture, LONG size,
                                     MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    TRACE_SCOPE("ImageFormat", "LoadTiffPicture");
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    MINIDRV_TRANSFER_CONTEXT& transfer = *pmdtc;
    if (transfer.guidFormatID == WiaImgFmt_TIFF) {
        // The status callback's answer does not change the result here.
        return imaging::passThroughToBuffer(picture, size, transfer, false);
    }
    if (transfer.guidFormatID != WiaImgFmt_BMP) {
        return E_FAIL;
    }
    TRACE("Decompressing Image Format = WiaImgFmt_BMP");
    if (!validPicture(picture, size)) {
        return E_INVALIDARG;
    }
    // Holds strip offsets and a pointer into picture, not pixels, so picture must stay in place
    // until the last row is copied.
    imaging::TiffPicture tiff;
    HRESULT hr = imaging::readTiffPicture(picture, static_cast<std::size_t>(size), tiff);
    if (FAILED(hr)) {
        return hr;
    }
    hr = imaging::prepareBufferRows(transfer, tiff.width, tiff.height);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* image = transfer.pTransferBuffer + transfer.cbOffset;
    const std::size_t rowBytes = tiff.width * 3;
    for (std::size_t y = 0; y < tiff.height; ++y) {
        // The TIFF's top row goes to the last place: of 3 rows, row 0 lands in place 2 and row 2
        // in place 0. Red and blue change places on the way.
        imaging::copyRgbAsBgr(image + (tiff.height - 1 - y) * rowBytes, tiff.row(y), tiff.width);
    }
    return S_OK;
}

// Sends the picture top row first, in bands that each start at the beginning of the buffer, with
// one message per band.
HRESULT ImageFormat::LoadTiffPictureCB(const BYTE* picture, LONG size,
                                       MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    TRACE_SCOPE("ImageFormat", "LoadTiffPictureCB");
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    MINIDRV_TRANSFER_CONTEXT& transfer = *pmdtc;
    if (transfer.guidFormatID == WiaImgFmt_TIFF) {
        TRACE("Format = WiaImgFmt_TIFF");
        return imaging::passThroughByCallback(picture, size, transfer);
    }
    if (transfer.guidFormatID != WiaImgFmt_BMP && transfer.guidFormatID != WiaImgFmt_MEMORYBMP) {
        return E_NOTIMPL;
    }
    TRACE("Decompressing Image Format = WiaImgFmt_BMP or WiaImgFmt_MEMORYBMP");
    if (!validPicture(picture, size)) {
        return E_INVALIDARG;
    }
    imaging::TiffPicture tiff;
    HRESULT result = imaging::readTiffPicture(picture, static_cast<std::size_t>(size), tiff);
    if (FAILED(result)) {
        return result;
    }
    result = imaging::prepareCallbackRows(transfer, tiff.width, tiff.height);
    // Any answer but S_OK ends the transfer here, success codes such as S_FALSE included, before a
    // row is copied.
    if (result != S_OK) {
        return result;
    }
    // At least one row fits the buffer: prepareCallbackRows made sure.
    const std::size_t rowBytes = tiff.width * 3;
    // Whole rows only: 1000 bytes hold 3 rows of 300 and the last 100 bytes stay unused.
    const std::size_t bandRows = static_cast<std::size_t>(transfer.lBufferSize) / rowBytes;
    for (std::size_t sent = 0; sent < tiff.height;) {
        const std::size_t band = std::min(bandRows, tiff.height - sent);
        for (std::size_t i = 0; i < band; ++i) {
            imaging::copyRgbAsBgr(transfer.pTransferBuffer + i * rowBytes, tiff.row(sent + i),
                                  tiff.width);
        }
        const auto bytes = static_cast<LONG>(band * rowBytes);
        // Counts up to the band's first row: 10 rows in bands of 3 report 10, 40, 70 and 100.
        const auto percent = static_cast<LONG>((sent + 1) * 100 / tiff.height);
        result = imaging::notify(transfer, IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent,
                                 transfer.cbOffset, bytes);
        // Comes after the message, which names where its band starts in the whole transfer; the
        // offset moves on even when the band was refused.
        transfer.cbOffset += bytes;
        sent += band;
        if (result != S_OK) {
            TRACE("the application refused a band: no more rows");
            return S_FALSE;
        }
    }
    return S_OK;
}
