// IWiaMiniDrv::drvAcquireItemData: a picture to the application, through the
// picture converter, into the transfer buffer or through its callback.
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "front/WiaAbstractDevice.h"
#include "front/WiaServiceBinding.h"
#include "platform/trace/Trace.h"

namespace {

constexpr LONG kInfoHeaderSize = 40;
constexpr LONG kHeightField = 8;  // biHeight, within the information header

bool oneOf(const GUID& format, std::initializer_list<const GUID*> formats) {
    for (const GUID* candidate : formats) {
        if (format == *candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

HRESULT WiaAbstractDevice::drvAcquireItemData(BYTE* pWiasContext, LONG /*lFlags*/,
                                              PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                              LONG* /*plDevErrVal*/) {
    TRACE_SCOPE("WiaAbstractDevice", "drvAcquireItemData");
    IWiaDrvItem* item = nullptr;  // only proves the context has an item
    HRESULT hr = WiaServiceBinding::wiasGetDrvItem(pWiasContext, &item);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ValidateDataTransferContext(pmdtc);
    if (FAILED(hr)) {
        return hr;
    }
    hr = WiaServiceBinding::wiasGetImageInformation(pWiasContext, 0, pmdtc);
    if (hr != S_OK) {
        return hr;
    }
    // The header the service wrote must lie inside the buffer it describes.
    if (pmdtc->lHeaderSize < 0 || pmdtc->lHeaderSize > pmdtc->lBufferSize) {
        TRACE("invalid data transfer context");
        return E_INVALIDARG;
    }
    if (pmdtc->tymed == TYMED_CALLBACK) {
        // The header's bytes count from cbOffset on: their end must stay a LONG.
        if (pmdtc->cbOffset > std::numeric_limits<LONG>::max() - pmdtc->lHeaderSize) {
            TRACE("invalid data transfer context");
            return E_INVALIDARG;
        }
        // The header goes out once the converter has put the picture's own
        // geometry in it, before any row: the application gets one header,
        // and it describes the rows. A refused header is the result, with
        // no row sent.
        return imageFormat_.LoadPictureCB(
            pWiasContext, pmdtc, camera_,
            [](MINIDRV_TRANSFER_CONTEXT& transfer) { return SendBitmapHeader(&transfer); });
    }
    if (pmdtc->lHeaderSize > pmdtc->lBufferSize - pmdtc->cbOffset) {
        TRACE("invalid data transfer context");
        return E_INVALIDARG;
    }
    pmdtc->cbOffset += pmdtc->lHeaderSize;
    return imageFormat_.LoadPicture(pWiasContext, pmdtc, camera_);
}

HRESULT WiaAbstractDevice::ValidateDataTransferContext(PMINIDRV_TRANSFER_CONTEXT pmdtc) {
    TRACE_SCOPE("WiaAbstractDevice", "ValidateDataTransferContext");
    if (pmdtc == nullptr || pmdtc->lSize != static_cast<LONG>(sizeof(MINIDRV_TRANSFER_CONTEXT))) {
        TRACE("invalid data transfer context");
        return E_INVALIDARG;
    }
    const GUID& format = pmdtc->guidFormatID;
    if (pmdtc->tymed == TYMED_FILE || pmdtc->tymed == TYMED_HGLOBAL) {
        if (!oneOf(format, {&WiaImgFmt_BMP, &WiaImgFmt_JPEG, &WiaImgFmt_EXIF, &WiaImgFmt_TIFF})) {
            return E_INVALIDARG;
        }
    } else if (pmdtc->tymed == TYMED_CALLBACK) {
        if (!oneOf(format, {&WiaImgFmt_BMP, &WiaImgFmt_MEMORYBMP, &WiaImgFmt_JPEG, &WiaImgFmt_EXIF,
                            &WiaImgFmt_TIFF})) {
            TRACE("AcquireDeviceData, invalid callback format");
            return E_INVALIDARG;
        }
    }
    if (pmdtc->pTransferBuffer == nullptr) {
        TRACE("AcquireDeviceData, invalid transfer buffer");
        return E_INVALIDARG;
    }
    // Sizes and offsets that would put bytes outside the buffer, and a
    // callback transfer with no one to call.
    const bool byCallback = pmdtc->tymed == TYMED_CALLBACK;
    if (pmdtc->lBufferSize < 0 || pmdtc->cbOffset < 0 ||
        (!byCallback && pmdtc->cbOffset > pmdtc->lBufferSize) ||
        (byCallback && pmdtc->pIWiaMiniDrvCallBack == nullptr)) {
        TRACE("invalid data transfer context");
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT WiaAbstractDevice::SendBitmapHeader(PMINIDRV_TRANSFER_CONTEXT pmdtc) {
    TRACE_SCOPE("WiaAbstractDevice", "SendBitmapHeader");
    // Callback rows go out top-down, so the header of either bitmap format
    // says so with a negative height.
    const bool bitmap =
        pmdtc->guidFormatID == WiaImgFmt_MEMORYBMP || pmdtc->guidFormatID == WiaImgFmt_BMP;
    if (bitmap && pmdtc->lHeaderSize >= kInfoHeaderSize) {
        BYTE* field =
            pmdtc->pTransferBuffer + (pmdtc->lHeaderSize - kInfoHeaderSize) + kHeightField;
        std::uint32_t height = 0;
        for (int i = 0; i < 4; ++i) {
            height |= static_cast<std::uint32_t>(field[i]) << (8 * i);
        }
        if (static_cast<std::int32_t>(height) > 0) {
            height = static_cast<std::uint32_t>(-static_cast<std::int32_t>(height));
        }
        for (int i = 0; i < 4; ++i) {
            field[i] = static_cast<BYTE>(height >> (8 * i));
        }
    }
    const HRESULT hr = pmdtc->pIWiaMiniDrvCallBack->MiniDrvCallback(
        IT_MSG_DATA, IT_STATUS_TRANSFER_TO_CLIENT, 0, 0, pmdtc->lHeaderSize, pmdtc, 0);
    if (hr == S_OK) {
        pmdtc->cbOffset += pmdtc->lHeaderSize;
    }
    return hr;
}
