/*
 * Fetches a picture from the camera and hands it to the converter that matches the item's
 * preferred format and the kind of transfer. LoadPicture and LoadPictureCB differ only in the
 * pause and the flag they pass to load, which does the fetching, sorts out its results and picks
 * the converter.
 */
#include "imaging/ImageFormat.h"

#include "front/WiaServiceBinding.h"
#include "imaging/PixelRows.h"
#include "imaging/TransferResults.h"
#include "platform/trace/Trace.h"
#include "platform/win32/LocalBlock.h"
#include "platform/win32/system.h"

namespace {

// Every file transfer starts with this pause.
constexpr DWORD kFileTransferPause = 600;

}  // namespace

HRESULT ImageFormat::LoadPicture(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT* pmdtc,
                                 CameraHolder& camera) {
    TRACE_SCOPE("ImageFormat", "LoadPicture");
    // The pause comes before the null check, so even a refused call holds its thread that long.
    Sleep(kFileTransferPause);
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    return load(pWiasContext, *pmdtc, camera, false);
}

HRESULT ImageFormat::LoadPictureCB(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT* pmdtc,
                                   CameraHolder& camera) {
    TRACE_SCOPE("ImageFormat", "LoadPictureCB");
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    return load(pWiasContext, *pmdtc, camera, true);
}

HRESULT ImageFormat::load(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT& transfer,
                          CameraHolder& camera, bool byCallback) {
    win32::LocalBlock picture;
    LONG size = 0;
    const HRESULT fetched = camera.getImage(pWiasContext, picture.out(), &size, &transfer);
    // Tested ahead of FAILED so that a cancelled fetch ends as S_FALSE and not as an error.
    if (fetched == imaging::kFetchCancelled) {
        TRACE("the application cancelled the transfer");
        return S_FALSE;
    }
    if (FAILED(fetched)) {
        return fetched;  // the camera's reason, unchanged
    }
    // An empty picture may come with a null pointer; judging it is left to the converter.
    if (size < 0 || (size > 0 && picture.get() == nullptr)) {
        return E_FAIL;
    }
    // A format that cannot be read counts as neither JPEG nor TIFF.
    GUID preferred = GUID_NULL;
    WiaServiceBinding::wiasReadPropGuid(pWiasContext, WIA_IPA_PREFERRED_FORMAT, &preferred, nullptr,
                                        FALSE);
    // This property only selects the converter. The format to deliver is in transfer.guidFormatID,
    // which the converter checks itself.
    if (preferred == WiaImgFmt_JPEG) {
        return byCallback ? LoadJpegPictureCB(picture.get(), size, &transfer)
                          : LoadJpegPicture(picture.get(), size, &transfer);
    }
    if (preferred == WiaImgFmt_TIFF) {
        return byCallback ? LoadTiffPictureCB(picture.get(), size, &transfer)
                          : LoadTiffPicture(picture.get(), size, &transfer);
    }
    return E_FAIL;
}

void ImageFormat::ReverseRows(BYTE* image, std::size_t rows, std::size_t rowBytes) {
    TRACE_SCOPE("ImageFormat", "ReverseRows");
    imaging::reverseRows(image, rows, rowBytes);
}
