// ImageFormat's loads of one picture format: each a row source and the
// format's rules handed to the shared routines. Apart from ImageFormat.cpp,
// so that a program converting pictures needs no camera behind it.
#include "imaging/ImageFormat.h"
#include "imaging/JpegRows.h"
#include "imaging/TiffRows.h"
#include "platform/trace/Trace.h"

HRESULT ImageFormat::LoadJpegPicture(const BYTE* picture, LONG size,
                                     MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    TRACE_SCOPE("ImageFormat", "LoadJpegPicture");
    imaging::JpegRows rows;
    return imaging::loadForFile(picture, size, pmdtc, imaging::kJpegRules, rows);
}

HRESULT ImageFormat::LoadJpegPictureCB(const BYTE* picture, LONG size,
                                       MINIDRV_TRANSFER_CONTEXT* pmdtc,
                                       const imaging::HeaderStep& header) {
    TRACE_SCOPE("ImageFormat", "LoadJpegPictureCB");
    imaging::JpegRows rows;
    return imaging::loadByCallback(picture, size, pmdtc, imaging::kJpegRules, rows, header);
}

HRESULT ImageFormat::LoadTiffPicture(const BYTE* picture, LONG size,
                                     MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    TRACE_SCOPE("ImageFormat", "LoadTiffPicture");
    imaging::TiffRows rows;
    return imaging::loadForFile(picture, size, pmdtc, imaging::kTiffRules, rows);
}

HRESULT ImageFormat::LoadTiffPictureCB(const BYTE* picture, LONG size,
                                       MINIDRV_TRANSFER_CONTEXT* pmdtc,
                                       const imaging::HeaderStep& header) {
    TRACE_SCOPE("ImageFormat", "LoadTiffPictureCB");
    imaging::TiffRows rows;
    return imaging::loadByCallback(picture, size, pmdtc, imaging::kTiffRules, rows, header);
}
