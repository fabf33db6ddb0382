// wiasGetImageInformation: the geometry and sizes of a transfer, taken from
// the item's properties, and the bitmap header in front of bitmap data.
#include <cstring>
#include <limits>

#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"

namespace {

constexpr LONG kFileHeaderSize = 14;
constexpr LONG kInfoHeaderSize = 40;

LONG readLong(wiaservc::PropertyStore& properties, PROPID id) {
    PROPVARIANT value{};
    properties.read(id, &value, nullptr);
    const LONG result = value.vt == VT_I4 ? value.lVal : 0;
    PropVariantClear(&value);
    return result;
}

GUID readGuid(wiaservc::PropertyStore& properties, PROPID id) {
    PROPVARIANT value{};
    properties.read(id, &value, nullptr);
    const GUID result = value.vt == VT_CLSID && value.puuid != nullptr ? *value.puuid : GUID{};
    PropVariantClear(&value);
    return result;
}

void put16(BYTE* at, unsigned value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

void put32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// Dots per inch to pixels per metre, rounded.
std::uint32_t perMetre(LONG dotsPerInch) {
    return dotsPerInch <= 0 ? 0 : static_cast<std::uint32_t>((dotsPerInch * 10000LL + 127) / 254);
}

void writeInfoHeader(BYTE* at, const MINIDRV_TRANSFER_CONTEXT& transfer) {
    std::memset(at, 0, kInfoHeaderSize);
    put32(at + 0, kInfoHeaderSize);
    put32(at + 4, static_cast<std::uint32_t>(transfer.lWidthInPixels));
    put32(at + 8, static_cast<std::uint32_t>(transfer.lLines));  // positive: bottom-up
    put16(at + 12, 1);
    put16(at + 14, static_cast<unsigned>(transfer.lDepth));
    put32(at + 16, 0);  // uncompressed
    put32(at + 20, static_cast<std::uint32_t>(transfer.lImageSize));
    put32(at + 24, perMetre(transfer.lXRes));
    put32(at + 28, perMetre(transfer.lYRes));
}

void writeFileHeader(BYTE* at, const MINIDRV_TRANSFER_CONTEXT& transfer) {
    at[0] = 'B';
    at[1] = 'M';
    put32(at + 2, static_cast<std::uint32_t>(transfer.lItemSize));
    put32(at + 6, 0);
    put32(at + 10, kFileHeaderSize + kInfoHeaderSize);
}

}  // namespace

extern "C" QV_WIAS_EXPORT HRESULT QV_WIAS_CALL
wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc) {
    const auto context = wiaservc::ItemContext::find(pWiasContext);
    if (context == nullptr || pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    wiaservc::PropertyStore& properties = context->properties();
    if ((lFlags & WIAS_INIT_CONTEXT) != 0) {
        pmdtc->guidFormatID = readGuid(properties, WIA_IPA_FORMAT);
        pmdtc->tymed = readLong(properties, WIA_IPA_TYMED);
    }
    const LONG width = readLong(properties, WIA_IPA_PIXELS_PER_LINE);
    const LONG lines = readLong(properties, WIA_IPA_NUMBER_OF_LINES);
    const LONG depth = readLong(properties, WIA_IPA_DEPTH);
    if (width < 0 || lines < 0 || depth < 0) {
        return E_INVALIDARG;
    }
    pmdtc->lWidthInPixels = width;
    pmdtc->lLines = lines;
    pmdtc->lDepth = depth;
    pmdtc->lXRes = readLong(properties, WIA_IPS_XRES);
    pmdtc->lYRes = readLong(properties, WIA_IPS_YRES);
    pmdtc->lCompression = readLong(properties, WIA_IPA_COMPRESSION);

    // The item's own row width wins (a driver may pack rows without the
    // four-byte rounding); otherwise rows are rounded up to four bytes.
    long long rowBytes = readLong(properties, WIA_IPA_BYTES_PER_LINE);
    if (rowBytes <= 0) {
        rowBytes = (static_cast<long long>(width) * depth + 31) / 32 * 4;
    }
    const bool file = pmdtc->guidFormatID == WiaImgFmt_BMP;
    const bool memory = pmdtc->guidFormatID == WiaImgFmt_MEMORYBMP;
    // Every size must fit a LONG; each bound is checked before the product
    // it guards, so no intermediate value can overflow.
    constexpr long long kLongMax = std::numeric_limits<LONG>::max();
    if (rowBytes > kLongMax) {
        return E_INVALIDARG;  // the geometry does not fit a transfer
    }
    LONG header = 0;
    long long imageSize = 0;
    if (file || memory) {
        header = file ? kFileHeaderSize + kInfoHeaderSize : kInfoHeaderSize;
        if (lines > 0 && rowBytes > (kLongMax - header) / lines) {
            return E_INVALIDARG;
        }
        imageSize = rowBytes * lines;
    } else {
        imageSize = readLong(properties, WIA_IPA_ITEM_SIZE);
    }
    const long long itemSize = header + imageSize;
    if (imageSize < 0 || itemSize > kLongMax) {
        return E_INVALIDARG;
    }
    pmdtc->cbWidthInBytes = static_cast<LONG>(rowBytes);
    pmdtc->lImageSize = static_cast<LONG>(imageSize);
    pmdtc->lHeaderSize = header;
    pmdtc->lItemSize = static_cast<LONG>(itemSize);
    if (header == 0 || pmdtc->pTransferBuffer == nullptr) {
        return S_OK;  // nothing to write, or the caller only wants the sizes
    }
    if (pmdtc->lBufferSize < header) {
        return E_INVALIDARG;  // the header would overrun the buffer
    }
    BYTE* at = pmdtc->pTransferBuffer;
    if (file) {
        writeFileHeader(at, *pmdtc);
        at += kFileHeaderSize;
    }
    writeInfoHeader(at, *pmdtc);
    return S_OK;
}
