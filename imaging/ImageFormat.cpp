#include "imaging/ImageFormat.h"

#include "front/WiaServiceBinding.h"
#include "imaging/PixelRows.h"
#include "imaging/TransferResults.h"
#include "platform/trace/Trace.h"
#include "platform/win32/memory.h"
#include "platform/win32/system.h"

namespace {

// Every file transfer starts with this pause.
constexpr DWORD kFileTransferPause = 600;

// The picture buffer from the camera, freed on every way out.
class PictureBuffer {
public:
    PictureBuffer() = default;
    ~PictureBuffer() {
        if (data_ != nullptr) {
            LocalFree(data_);
        }
    }
    PictureBuffer(const PictureBuffer&) = delete;
    PictureBuffer& operator=(const PictureBuffer&) = delete;
    BYTE** out() { return &data_; }
    const BYTE* data() const { return data_; }

private:
    BYTE* data_ = nullptr;
};

}  // namespace

HRESULT ImageFormat::LoadPicture(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT* pmdtc,
                                 CameraHolder& camera) {
    TRACE_SCOPE("ImageFormat", "LoadPicture");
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
    PictureBuffer picture;
    LONG size = 0;
    const HRESULT fetched = camera.getImage(pWiasContext, picture.out(), &size, &transfer);
    if (fetched == imaging::kFetchCancelled) {
        TRACE("the application cancelled the transfer");
        return S_FALSE;
    }
    if (FAILED(fetched)) {
        return fetched;  // the camera's reason, unchanged
    }
    if (size < 0 || (size > 0 && picture.data() == nullptr)) {
        return E_FAIL;
    }
    // A format that cannot be read counts as neither JPEG nor TIFF.
    GUID preferred = GUID_NULL;
    WiaServiceBinding::wiasReadPropGuid(pWiasContext, WIA_IPA_PREFERRED_FORMAT, &preferred, nullptr,
                                        FALSE);
    if (preferred == WiaImgFmt_JPEG) {
        return byCallback ? LoadJpegPictureCB(picture.data(), size, &transfer)
                          : LoadJpegPicture(picture.data(), size, &transfer);
    }
    if (preferred == WiaImgFmt_TIFF) {
        return byCallback ? LoadTiffPictureCB(picture.data(), size, &transfer)
                          : LoadTiffPicture(picture.data(), size, &transfer);
    }
    return E_FAIL;
}

void ImageFormat::ReverseRows(BYTE* image, std::size_t rows, std::size_t rowBytes) {
    TRACE_SCOPE("ImageFormat", "ReverseRows");
    imaging::reverseRows(image, rows, rowBytes);
}
