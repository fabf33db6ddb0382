#include "imaging/TransferSteps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/TransferResults.h"
#include "platform/trace/Trace.h"

namespace imaging {

namespace {

// A long long, so that differences with it are computed in 64 bits and cannot wrap.
constexpr long long kLongMax = std::numeric_limits<LONG>::max();
constexpr LONG kInfoHeaderSize = 40;
constexpr LONG kFileHeaderSize = 14;

std::uint32_t get32(const BYTE* at) {
    // The top byte is made unsigned before the shift: from 0x80 up it would reach the sign bit of
    // an int.
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void put32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// The size of rows of width × 3 bytes, height of them; false when it passes
// the 32-bit sizes of a transfer.
bool rowSizes(std::size_t width, std::size_t height, LONG& rowBytes, LONG& bytes) {
    // Dividing the limit first keeps both products within a LONG: 640 × 480 gives rows of 1,920
    // bytes, 921,600 in all. Refusing width 0 also keeps the next division from dividing by zero;
    // height 0 passes with 0 bytes.
    if (width == 0 || width > static_cast<std::size_t>(kLongMax / 3)) {
        return false;
    }
    const long long row = static_cast<long long>(width) * 3;
    if (height > static_cast<std::size_t>(kLongMax / row)) {
        return false;
    }
    rowBytes = static_cast<LONG>(row);
    bytes = static_cast<LONG>(row * static_cast<long long>(height));
    return true;
}

// Only differs leads to correctHeader; unreadable ends the preparation with E_FAIL.
enum class Header { none, agrees, differs, unreadable };

// Compares the bitmap header at the start of the buffer with rows of
// width × height; info is its information part.
Header checkHeader(const MINIDRV_TRANSFER_CONTEXT& transfer, LONG width, LONG height, BYTE*& info) {
    const LONG headerSize = transfer.lHeaderSize;
    if (headerSize <= 0) {
        return Header::none;
    }
    if (headerSize < kInfoHeaderSize || headerSize > transfer.lBufferSize) {
        return Header::unreadable;
    }
    // The information part is the last 40 bytes of the header: with 54 header bytes it starts at
    // 14, after the file header.
    info = transfer.pTransferBuffer + (headerSize - kInfoHeaderSize);
    if (get32(info) != static_cast<std::uint32_t>(kInfoHeaderSize)) {
        return Header::unreadable;
    }
    const auto headerWidth = static_cast<std::int32_t>(get32(info + 4));
    const auto headerHeight = static_cast<std::int32_t>(get32(info + 8));
    const unsigned bitCount = info[14] | info[15] << 8;
    // A negative height marks top-down rows, so -480 agrees with 480. It is widened before the
    // negation because the lowest 32-bit value has no positive counterpart.
    const bool sameHeight =
        headerHeight == height || -static_cast<long long>(headerHeight) == height;
    return headerWidth == width && sameHeight && bitCount == 24 ? Header::agrees : Header::differs;
}

// Makes the header and the transfer context describe the rows; the header's
// row order (the sign of its height) stays as it is.
void correctHeader(MINIDRV_TRANSFER_CONTEXT& transfer, BYTE* info, LONG width, LONG height,
                   LONG rowBytes, LONG bytes) {
    const auto headerHeight = static_cast<std::int32_t>(get32(info + 8));
    TRACE("header %ux%d corrected to the picture's %dx%d", get32(info + 4), headerHeight,
          static_cast<int>(width), static_cast<int>(height));
    put32(info + 4, static_cast<std::uint32_t>(width));
    put32(info + 8, static_cast<std::uint32_t>(headerHeight < 0 ? -height : height));
    info[14] = 24;
    info[15] = 0;
    put32(info + 20, static_cast<std::uint32_t>(bytes));
    const LONG headerSize = transfer.lHeaderSize;
    if (headerSize >= kInfoHeaderSize + kFileHeaderSize) {
        BYTE* file = info - kFileHeaderSize;
        if (file[0] == 'B' && file[1] == 'M') {
            put32(file + 2, static_cast<std::uint32_t>(headerSize + bytes));
        }
    }
    transfer.lWidthInPixels = width;
    transfer.lLines = height;
    transfer.lDepth = 24;
    transfer.cbWidthInBytes = rowBytes;
    transfer.lImageSize = bytes;
    transfer.lItemSize = headerSize + bytes;
}

}  // namespace

HRESULT notify(MINIDRV_TRANSFER_CONTEXT& transfer, LONG reason, LONG status, LONG percent,
               LONG offset, LONG length) {
    if (transfer.pIWiaMiniDrvCallBack == nullptr) {
        return S_OK;
    }
    return transfer.pIWiaMiniDrvCallBack->MiniDrvCallback(reason, status, percent, offset, length,
                                                          &transfer, 0);
}

LONG percentOf(long long done, long long total) {
    if (total <= 0) {
        return 100;
    }
    // In 64 bits, done × 100 cannot overflow for any LONG-sized count.
    return static_cast<LONG>(std::clamp(done * 100 / total, 0LL, 100LL));
}

HRESULT passThroughToBuffer(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT& transfer,
                            bool callbackDecides) {
    HRESULT result = S_OK;
    if (size < 0 || (size > 0 && picture == nullptr) || transfer.pTransferBuffer == nullptr) {
        result = E_INVALIDARG;
    } else if (size > transfer.lBufferSize) {
        result = kBufferOverflow;
    } else if (size > 0) {
        std::memcpy(transfer.pTransferBuffer, picture, static_cast<std::size_t>(size));
    }
    // Sent after a refused copy too; the copy's error then outranks the callback's answer.
    const HRESULT said = notify(transfer, IT_MSG_STATUS, IT_STATUS_TRANSFER_FROM_DEVICE, 100, 0, 0);
    if (FAILED(result)) {
        return result;
    }
    return callbackDecides ? said : S_OK;
}

HRESULT passThroughByCallback(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT& transfer,
                              const HeaderStep& header) {
    if (size < 0 || (size > 0 && picture == nullptr) || transfer.pTransferBuffer == nullptr ||
        transfer.pIWiaMiniDrvCallBack == nullptr || transfer.cbOffset < 0 ||
        transfer.lHeaderSize < 0 ||
        static_cast<long long>(transfer.cbOffset) + transfer.lHeaderSize + size > kLongMax) {
        return E_INVALIDARG;
    }
    if (size > 0 && transfer.lBufferSize <= 0) {
        return kBufferOverflow;  // no chunk would ever leave
    }
    HRESULT result = sendHeader(transfer, header);
    if (result != S_OK) {
        return result;
    }
    LONG left = size;
    LONG position = 0;
    do {
        const LONG chunk = std::min(left, transfer.lBufferSize);
        std::memcpy(transfer.pTransferBuffer, picture + position, static_cast<std::size_t>(chunk));
        // Without an item size, the share of the picture itself.
        const LONG percent =
            transfer.lItemSize > 0
                ? percentOf(static_cast<long long>(transfer.cbOffset) + chunk, transfer.lItemSize)
                : percentOf(static_cast<long long>(position) + chunk, size);
        result = notify(transfer, IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, percent,
                        transfer.cbOffset, chunk);
        transfer.cbOffset += chunk;
        position += chunk;
        left -= chunk;
    } while (result == S_OK && left > 0);
    return result;  // a refusal stops the transfer with the application's answer
}

HRESULT prepareBufferRows(MINIDRV_TRANSFER_CONTEXT& transfer, std::size_t width,
                          std::size_t height) {
    // The rows begin at cbOffset, so it may not lie inside the header; being at most lBufferSize,
    // it keeps the room computed below from going negative.
    if (transfer.pTransferBuffer == nullptr || transfer.cbOffset < 0 ||
        transfer.cbOffset > transfer.lBufferSize || transfer.cbOffset < transfer.lHeaderSize) {
        return E_INVALIDARG;
    }
    LONG rowBytes = 0;
    LONG bytes = 0;
    if (!rowSizes(width, height, rowBytes, bytes) ||
        bytes > transfer.lBufferSize - transfer.cbOffset) {
        TRACE("rows of %zux%zu do not fit the buffer", width, height);
        return kBufferOverflow;
    }
    BYTE* info = nullptr;
    switch (checkHeader(transfer, static_cast<LONG>(width), static_cast<LONG>(height), info)) {
        case Header::unreadable:
            return E_FAIL;
        case Header::differs:
            correctHeader(transfer, info, static_cast<LONG>(width), static_cast<LONG>(height),
                          rowBytes, bytes);
            break;
        case Header::none:
        case Header::agrees:
            break;
    }
    return S_OK;
}

HRESULT prepareCallbackRows(MINIDRV_TRANSFER_CONTEXT& transfer, std::size_t width,
                            std::size_t height) {
    if (transfer.pTransferBuffer == nullptr || transfer.pIWiaMiniDrvCallBack == nullptr ||
        transfer.cbOffset < 0) {
        return E_INVALIDARG;
    }
    LONG rowBytes = 0;
    LONG bytes = 0;
    // Rows beyond what was announced are bounded apart: a few header bytes
    // could otherwise claim gigabytes of rows (and a progressive picture's
    // working memory, which follows them).
    if (!rowSizes(width, height, rowBytes, bytes) || rowBytes > transfer.lBufferSize ||
        transfer.lHeaderSize < 0 ||
        static_cast<long long>(transfer.cbOffset) + transfer.lHeaderSize + bytes > kLongMax ||
        (bytes > static_cast<long long>(transfer.lItemSize) - transfer.lHeaderSize &&
         bytes > kMostUnannouncedRowBytes)) {
        TRACE("rows of %zux%zu do not fit the transfer", width, height);
        return kBufferOverflow;
    }
    BYTE* info = nullptr;
    switch (checkHeader(transfer, static_cast<LONG>(width), static_cast<LONG>(height), info)) {
        case Header::none:
        case Header::agrees:
            return S_OK;
        case Header::unreadable:
            return E_FAIL;
        case Header::differs:
            break;
    }
    // Before its header goes out, the application learns the true sizes.
    correctHeader(transfer, info, static_cast<LONG>(width), static_cast<LONG>(height), rowBytes,
                  bytes);
    return S_OK;
}

HRESULT sendHeader(MINIDRV_TRANSFER_CONTEXT& transfer, const HeaderStep& step) {
    if (transfer.lHeaderSize <= 0) {
        return S_OK;
    }
    if (transfer.lHeaderSize > transfer.lBufferSize) {
        return E_INVALIDARG;  // a header that does not lie in the buffer
    }
    if (step) {
        return step(transfer);
    }
    const HRESULT answer =
        notify(transfer, IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, 0, 0, transfer.lHeaderSize);
    if (answer == S_OK) {
        transfer.cbOffset += transfer.lHeaderSize;
    }
    return answer;
}

}  // namespace imaging
