// The picture converter: fetches a picture from the camera and delivers it
// in the format the application asked for, into the transfer buffer (file
// transfers) or band by band through the application's callback.
//
// A JPEG or TIFF picture asked for in its own format passes unchanged; asked
// for as a bitmap, it becomes rows of blue, green, red bytes, each row width
// × 3 bytes with no padding, bottom-up in file transfers and top-down in
// callback transfers. The bitmap header in front of the rows is the service's
// (the device object reserves it, or hands the converter the step that sends
// it); this class corrects it when the picture's real size differs from the
// item's estimate; a callback transfer sends it once, when it describes the
// rows.
//
// A callback transfer ends, sending nothing more, as soon as the application
// answers a data message with anything but S_OK; so does a transfer whose
// picture fetch the application stopped through a progress message. Either
// way the transfer returns what the application answered: S_FALSE (a
// cancel) as S_FALSE, a failure as that failure. Any other failure of the
// fetch is returned unchanged.
//
// Every call stands alone: the converter keeps no state, so transfers on
// several threads never meet here.
#pragma once

#include <cstddef>

#include "front/CameraHolder.h"
#include "imaging/HeaderStep.h"
#include "platform/wia/Wia.h"

class ImageFormat {
public:
    ImageFormat() = default;
    virtual ~ImageFormat() = default;
    ImageFormat(const ImageFormat&) = delete;
    ImageFormat& operator=(const ImageFormat&) = delete;

    // File transfer: waits 600 ms, fetches the picture and converts it to
    // pTransferBuffer + cbOffset (pass-through: to the buffer's start).
    HRESULT LoadPicture(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT* pmdtc, CameraHolder& camera);
    // Callback transfer: fetches the picture and sends it through the
    // callback, the header (lHeaderSize bytes, not yet sent) through header
    // first (see imaging::HeaderStep).
    HRESULT LoadPictureCB(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT* pmdtc, CameraHolder& camera,
                          const imaging::HeaderStep& header = {});

    HRESULT LoadJpegPicture(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* pmdtc);
    HRESULT LoadJpegPictureCB(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* pmdtc,
                              const imaging::HeaderStep& header = {});
    HRESULT LoadTiffPicture(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* pmdtc);
    HRESULT LoadTiffPictureCB(const BYTE* picture, LONG size, MINIDRV_TRANSFER_CONTEXT* pmdtc,
                              const imaging::HeaderStep& header = {});

    // Turns rows top-down to bottom-up in place (see imaging::reverseRows).
    static void ReverseRows(BYTE* image, std::size_t rows, std::size_t rowBytes);

private:
    HRESULT load(BYTE* pWiasContext, MINIDRV_TRANSFER_CONTEXT& transfer, CameraHolder& camera,
                 const imaging::HeaderStep* header);
};
