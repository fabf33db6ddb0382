/*
 * Fetches a picture from the camera and hands it to the loader that fits. Both public entries meet
 * in load, where the header pointer alone tells a callback transfer from a file transfer. The
 * item's preferred format picks the JPEG or TIFF loader, which receives the transfer context and
 * does the delivery.
 */
#include "imaging/ImageFormat.h"

#include "front/WiaServiceBinding.h"
#include "imaging/PixelRows.h"
#include "imaging/ProgressAnswer.h"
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
    Sleep(kFileTransferPause);
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    return load(pWiasContext, *pmdtc, camera, nullptr);
}

HRESULT ImageFormat::LoadPictureCB(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT* pmdtc,
                                   CameraHolder& camera, const imaging::HeaderStep& header) {
    TRACE_SCOPE("ImageFormat", "LoadPictureCB");
    if (pmdtc == nullptr) {
        return E_INVALIDARG;
    }
    // The address is passed even when the step is empty, so an empty step still selects the
    // callback loaders.
    return load(pWiasContext, *pmdtc, camera, &header);
}

// header: the callback transfer's header step; null for a file transfer.
HRESULT ImageFormat::load(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT& transfer,
                          CameraHolder& camera, const imaging::HeaderStep* header) {
    win32::LocalBlock picture;
    LONG size = 0;
    imaging::ProgressAnswer progress(transfer);
    const HRESULT fetched =
        camera.getImage(pWiasContext, picture.out(), &size, progress.fetchContext());
    // The cancel code counts as the application's stop only if an answer other than S_OK was
    // recorded; otherwise it is treated like any other result of the fetch.
    if (fetched == imaging::kFetchCancelled && progress.answer() != S_OK) {
        TRACE("the application stopped the transfer (0x%.8x)",
              static_cast<unsigned>(progress.answer()));
        return progress.answer();
    }
    if (FAILED(fetched)) {
        return fetched;  // the camera's reason, unchanged
    }
    // An empty picture may come with a null pointer and is left to the loader; a positive size
    // without data is refused here.
    if (size < 0 || (size > 0 && picture.get() == nullptr)) {
        return E_FAIL;
    }
    // A format that cannot be read counts as neither JPEG nor TIFF.
    GUID preferred = GUID_NULL;
    WiaServiceBinding::wiasReadPropGuid(pWiasContext, WIA_IPA_PREFERRED_FORMAT, &preferred, nullptr,
                                        FALSE);
    // This is the format of the fetched bytes, not the one the application asked for; that one
    // travels in the transfer's guidFormatID.
    if (preferred == WiaImgFmt_JPEG) {
        return header != nullptr ? LoadJpegPictureCB(picture.get(), size, &transfer, *header)
                                 : LoadJpegPicture(picture.get(), size, &transfer);
    }
    if (preferred == WiaImgFmt_TIFF) {
        return header != nullptr ? LoadTiffPictureCB(picture.get(), size, &transfer, *header)
                                 : LoadTiffPicture(picture.get(), size, &transfer);
    }
    return E_FAIL;
}

void ImageFormat::ReverseRows(BYTE* image, std::size_t rows, std::size_t rowBytes) {
    TRACE_SCOPE("ImageFormat", "ReverseRows");
    imaging::reverseRows(image, rows, rowBytes);
}
