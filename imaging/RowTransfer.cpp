#include "imaging/RowTransfer.h"

#include <algorithm>

#include "imaging/TransferResults.h"
#include "imaging/TransferSteps.h"
#include "platform/trace/Trace.h"

namespace imaging {

namespace {

constexpr std::size_t kMostRows = RowSource::kMostRowsPerRead;

// Rows a band holds; the buffer holds at least one row (checked before).
std::size_t rowsPerBand(CallbackBands::Size size, LONG bufferBytes, std::size_t rowBytes) {
    const auto buffer = static_cast<long long>(bufferBytes);
    const auto row = static_cast<long long>(rowBytes);
    // With rows of 300 bytes, a buffer of 1000 gives 3 rows either way. A buffer of 900 gives 3
    // for wholeBuffer but 1199 / 300 - 1 = 2 for belowLastRow, and one of 300 would give 0 there,
    // which max lifts to 1.
    switch (size) {
        case CallbackBands::Size::belowLastRow:
            // A band is sent once one more row would reach the buffer's end.
            return static_cast<std::size_t>(std::max(1LL, (buffer + row - 1) / row - 1));
        case CallbackBands::Size::wholeBuffer:
            break;
    }
    return static_cast<std::size_t>(buffer / row);
}

// The share a band reports; height is above 0 when there is a band.
LONG bandPercent(CallbackBands::Percent percent, std::size_t first, std::size_t rows,
                 std::size_t height) {
    // For rows 16 to 31 of 50, lastRowIndex gives 31 * 100 / 50 = 62 and firstRowNumber gives 17 *
    // 100 / 50 = 34. By lastRowIndex the final band stays below 100, here at 98.
    const auto total = static_cast<long long>(height);
    switch (percent) {
        case CallbackBands::Percent::lastRowIndex:
            return static_cast<LONG>(static_cast<long long>(first + rows - 1) * 100 / total);
        case CallbackBands::Percent::firstRowNumber:
            break;
    }
    return static_cast<LONG>(static_cast<long long>(first + 1) * 100 / total);
}

// Size 0 passes even with a null picture and is left to the source's open(). A negative size must
// stop here, because the callers cast it to size_t, where it would turn into a huge length.
bool readablePicture(const BYTE* picture, LONG size) {
    return size >= 0 && (size == 0 || picture != nullptr);
}

HRESULT writeBufferRows(RowSource& source, MINIDRV_TRANSFER_CONTEXT& transfer) {
    const std::size_t height = source.height();
    HRESULT result = prepareBufferRows(transfer, source.width(), height);
    if (FAILED(result)) {
        return result;
    }
    result = source.start();
    if (FAILED(result)) {
        return result;
    }
    // Bottom-up: the picture's first row goes to the last place.
    BYTE* image = transfer.pTransferBuffer + transfer.cbOffset;
    const std::size_t rowBytes = source.width() * 3;
    BYTE* targets[kMostRows];
    for (std::size_t done = 0; done < height;) {
        const std::size_t wanted = std::min(kMostRows, height - done);
        for (std::size_t i = 0; i < wanted; ++i) {
            // Counts down from the bottom: with 40 rows and 16 done, the next 16 go to places 23
            // down to 8. As done grows by the rows really read, a short read just has its
            // remaining places worked out again.
            targets[i] = image + (height - 1 - done - i) * rowBytes;
        }
        const std::size_t read = source.read(targets, wanted);
        if (read == 0) {
            return kInvalidPicture;
        }
        done += read;
    }
    source.finish();  // every row is in: an error here loses nothing
    return S_OK;
}

HRESULT sendCallbackRows(RowSource& source, MINIDRV_TRANSFER_CONTEXT& transfer, CallbackBands bands,
                         const HeaderStep& header) {
    const std::size_t height = source.height();
    HRESULT result = prepareCallbackRows(transfer, source.width(), height);
    if (result != S_OK) {
        return result;
    }
    result = source.start();
    if (FAILED(result)) {
        return result;
    }
    result = sendHeader(transfer, header);
    if (result != S_OK) {
        TRACE("the application refused the header: no rows");
        return result;
    }
    const std::size_t rowBytes = source.width() * 3;
    const std::size_t bandRows = rowsPerBand(bands.size, transfer.lBufferSize, rowBytes);
    BYTE* targets[kMostRows];
    std::size_t sent = 0;
    std::size_t inBand = 0;
    while (sent + inBand < height) {
        const std::size_t wanted = std::min({kMostRows, bandRows - inBand, height - sent - inBand});
        for (std::size_t i = 0; i < wanted; ++i) {
            targets[i] = transfer.pTransferBuffer + (inBand + i) * rowBytes;
        }
        const std::size_t read = source.read(targets, wanted);
        if (read == 0) {
            return kInvalidPicture;
        }
        inBand += read;
        if (inBand < bandRows && sent + inBand < height) {
            continue;
        }
        const auto bytes = static_cast<LONG>(inBand * rowBytes);
        result = notify(transfer, IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT,
                        bandPercent(bands.percent, sent, inBand, height), transfer.cbOffset, bytes);
        transfer.cbOffset += bytes;
        sent += inBand;
        inBand = 0;
        if (result != S_OK) {
            TRACE("the application refused a band (0x%.8x): no more rows",
                  static_cast<unsigned>(result));
            return result;
        }
    }
    source.finish();
    return S_OK;
}

}  // namespace

HRESULT loadForFile(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* transfer,
                    const FormatRules& rules, RowSource& source) {
    if (transfer == nullptr) {
        return E_INVALIDARG;
    }
    if (transfer->guidFormatID == *rules.ownFormat) {
        if (rules.fileOwnFormatTrace != nullptr) {
            TRACE("%s", rules.fileOwnFormatTrace);
        }
        return passThroughToBuffer(picture, size, *transfer, rules.passThroughTakesAnswer);
    }
    if (transfer->guidFormatID != WiaImgFmt_BMP) {
        return E_FAIL;
    }
    TRACE("Decompressing Image Format = WiaImgFmt_BMP");
    if (!readablePicture(picture, size)) {
        return E_INVALIDARG;
    }
    const HRESULT opened = source.open(picture, static_cast<std::size_t>(size));
    return FAILED(opened) ? opened : writeBufferRows(source, *transfer);
}

HRESULT loadByCallback(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* transfer,
                       const FormatRules& rules, RowSource& source, const HeaderStep& header) {
    if (transfer == nullptr) {
        return E_INVALIDARG;
    }
    if (transfer->guidFormatID == *rules.ownFormat) {
        if (rules.callbackOwnFormatTrace != nullptr) {
            TRACE("%s", rules.callbackOwnFormatTrace);
        }
        return passThroughByCallback(picture, size, *transfer, header);
    }
    if (transfer->guidFormatID != WiaImgFmt_BMP && transfer->guidFormatID != WiaImgFmt_MEMORYBMP) {
        return E_NOTIMPL;
    }
    TRACE("Decompressing Image Format = WiaImgFmt_BMP or WiaImgFmt_MEMORYBMP");
    if (!readablePicture(picture, size)) {
        return E_INVALIDARG;
    }
    const HRESULT opened = source.open(picture, static_cast<std::size_t>(size));
    return FAILED(opened) ? opened : sendCallbackRows(source, *transfer, rules.bands, header);
}

}  // namespace imaging
