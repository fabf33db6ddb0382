// JPEG pictures: passed through, or decoded into bitmap rows.
#include <algorithm>

#include "imaging/ImageFormat.h"
#include "imaging/JpegDecoder.h"
#include "imaging/TransferResults.h"
#include "imaging/TransferSteps.h"
#include "platform/trace/Trace.h"

namespace {

// Rows asked of the decoder at once; each goes straight to its final place.
constexpr JDIMENSION kRowsPerRead = 16;

// libjpeg's own memory beyond twice the rows (a progressive picture holds
// 2 bytes per sample for the whole picture before its first row).
constexpr long long kWorkingSlack = 64LL << 20;

// The most scans of a picture decoded: as for thumbnails, each scan is a
// pass over the whole picture, and no camera writes more than a few dozen.
constexpr int kMaxScans = 100;

// Reads the header and the size the rows will have; nothing is reserved for
// them yet, so rows that fit no transfer are refused before libjpeg would
// reserve gigabytes for a few header bytes.
HRESULT readGeometry(imaging::JpegDecoder& decoder) {
    decoder.limitScans(kMaxScans);
    if (!decoder.readHeader()) {
        return imaging::kInvalidPicture;
    }
    if (!decoder.colourSupported()) {
        TRACE("JPEG colours are neither grey nor RGB");
        return imaging::kUnsupportedPicture;
    }
    return decoder.computeOutputSize() ? S_OK : imaging::kInvalidPicture;
}

// Once the rows are known to fit: starts decoding, libjpeg's own memory kept
// in proportion to them.
HRESULT startRows(imaging::JpegDecoder& decoder) {
    const auto rows = static_cast<long long>(decoder.rowBytes()) * decoder.height();
    decoder.limitWorkingMemory(static_cast<long>(2 * rows + kWorkingSlack));
    return decoder.start() ? S_OK : imaging::kInvalidPicture;
}

bool validPicture(const BYTE* picture, LONG size) {
    return size >= 0 && (size == 0 || picture != nullptr);
}

}  // namespace

HRESULT ImageFormat::LoadJpegPicture(const BYTE* picture, LONG size,
                                     MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    TRACE_SCOPE("ImageFormat", "LoadJpegPicture");
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    MINIDRV_TRANSFER_CONTEXT& transfer = *pmdtc;
    if (transfer.guidFormatID == WiaImgFmt_JPEG) {
        TRACE("Format = WiaImgFmt_JPEG");
        return imaging::passThroughToBuffer(picture, size, transfer, true);
    }
    if (transfer.guidFormatID != WiaImgFmt_BMP) {
        return E_FAIL;
    }
    TRACE("Decompressing Image Format = WiaImgFmt_BMP");
    if (!validPicture(picture, size)) {
        return E_INVALIDARG;
    }
    imaging::JpegDecoder decoder(picture, static_cast<std::size_t>(size));
    HRESULT hr = readGeometry(decoder);
    if (FAILED(hr)) {
        return hr;
    }
    const JDIMENSION height = decoder.height();
    hr = imaging::prepareBufferRows(transfer, decoder.width(), height);
    if (FAILED(hr)) {
        return hr;
    }
    hr = startRows(decoder);
    if (FAILED(hr)) {
        return hr;
    }
    // Bottom-up: the picture's first row goes to the last place.
    BYTE* image = transfer.pTransferBuffer + transfer.cbOffset;
    const std::size_t rowBytes = decoder.rowBytes();
    JSAMPROW rows[kRowsPerRead];
    while (decoder.scanline() < height) {
        const JDIMENSION first = decoder.scanline();
        const JDIMENSION wanted = std::min(kRowsPerRead, height - first);
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = image + (height - 1 - first - i) * rowBytes;
        }
        if (decoder.readRows(rows, wanted) == 0) {
            return imaging::kInvalidPicture;
        }
    }
    decoder.finish();  // every row is in: an error here loses nothing
    return S_OK;
}

HRESULT ImageFormat::LoadJpegPictureCB(const BYTE* picture, LONG size,
                                       MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    TRACE_SCOPE("ImageFormat", "LoadJpegPictureCB");
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    MINIDRV_TRANSFER_CONTEXT& transfer = *pmdtc;
    if (transfer.guidFormatID == WiaImgFmt_JPEG) {
        return imaging::passThroughByCallback(picture, size, transfer);
    }
    if (transfer.guidFormatID != WiaImgFmt_BMP && transfer.guidFormatID != WiaImgFmt_MEMORYBMP) {
        return E_NOTIMPL;
    }
    TRACE("Decompressing Image Format = WiaImgFmt_BMP or WiaImgFmt_MEMORYBMP");
    if (!validPicture(picture, size)) {
        return E_INVALIDARG;
    }
    imaging::JpegDecoder decoder(picture, static_cast<std::size_t>(size));
    HRESULT result = readGeometry(decoder);
    if (FAILED(result)) {
        return result;
    }
    const JDIMENSION height = decoder.height();
    result = imaging::prepareCallbackRows(transfer, decoder.width(), height);
    if (result != S_OK) {
        return result;
    }
    result = startRows(decoder);
    if (FAILED(result)) {
        return result;
    }
    // A band is sent once one more row would reach the end of the buffer:
    // the fewest rows (at least one) that fill all but one row's room.
    const long long rowBytes = static_cast<long long>(decoder.rowBytes());
    const long long bufferRows = (transfer.lBufferSize + rowBytes - 1) / rowBytes;
    const auto bandRows = static_cast<JDIMENSION>(std::max(1LL, bufferRows - 1));
    JSAMPROW rows[kRowsPerRead];
    JDIMENSION inBand = 0;
    while (decoder.scanline() < height) {
        const JDIMENSION wanted =
            std::min({kRowsPerRead, bandRows - inBand, height - decoder.scanline()});
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = transfer.pTransferBuffer + (inBand + i) * rowBytes;
        }
        const JDIMENSION read = decoder.readRows(rows, wanted);
        if (read == 0) {
            return imaging::kInvalidPicture;
        }
        inBand += read;
        if (inBand == bandRows || decoder.scanline() == height) {
            const auto bytes = static_cast<LONG>(inBand * rowBytes);
            const auto percent = static_cast<LONG>((decoder.scanline() - 1) * 100LL /
                                                   static_cast<long long>(height));
            result = imaging::notify(transfer, IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent,
                                     transfer.cbOffset, bytes);
            transfer.cbOffset += bytes;
            inBand = 0;
            if (result != S_OK) {
                TRACE("the application refused a band: no more rows");
                return S_FALSE;
            }
        }
    }
    decoder.finish();
    return S_OK;
}
