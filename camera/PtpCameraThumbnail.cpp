// A picture item's thumbnail, fetched and decoded when an application reads
// it (or its width or height), never while the tree or the item's other
// properties are built: a listing holds no pixels, and a thumbnail that
// cannot be had hides nothing else of its picture.
//
// Once written, the thumbnail stays with the item's properties (a width
// above 0 says so) and is not fetched again; the camera keeps no copy. A
// thumbnail that cannot be had leaves width, height and pixels empty, is
// not the read's result, and is not asked for again until the pictures are
// listed or found again. A read while this camera object transfers a
// picture leaves the thumbnail for a later read (TransferGate).
#include <limits>
#include <new>

#include "camera/EntryFailure.h"
#include "camera/PtpCamera.h"
#include "front/WiaServiceBinding.h"
#include "imaging/PixelRows.h"
#include "imaging/ThumbnailDecoder.h"
#include "platform/trace/Trace.h"
#include "platform/win32/LocalBlock.h"
#include "protocol/ObjectInfo.h"
#include "protocol/PtpCommErrors.h"

namespace {

constexpr std::uint16_t kThumbnailJpeg = 0x3801;
constexpr std::uint16_t kThumbnailJfif = 0x3808;
constexpr std::uint16_t kThumbnailJp2 = 0x380D;
constexpr std::uint16_t kThumbnailRaw = 0x3804;
// The most bytes of thumbnail read from the camera: far above any real one
// (a few kilobytes); a record's size alone never reserves gigabytes, and the
// time of decoding grows with the bytes.
constexpr std::uint32_t kMaxThumbnailBytes = 4U << 20;

using win32::LocalBlock;

// Decoded rows, bottom-up blue, green, red, and their geometry.
struct Thumbnail {
    LocalBlock pixels;
    ULONG size = 0;
    LONG width = 0;
    LONG height = 0;
};

bool asksForThumbnail(ULONG count, const PROPSPEC* properties) {
    for (ULONG i = 0; i < count; ++i) {
        const PROPID id = properties[i].propid;
        if (properties[i].ulKind == PRSPEC_PROPID &&
            (id == WIA_IPC_THUMBNAIL || id == WIA_IPC_THUMB_WIDTH || id == WIA_IPC_THUMB_HEIGHT)) {
            return true;
        }
    }
    return false;
}

// False, with the reason traced, when the thumbnail cannot be had.
bool decodeThumbnail(const ObjectInfo& info, LocalBlock& data, Thumbnail& out) {
    switch (info.thumbFormat) {
        case kThumbnailJpeg:
        case kThumbnailJfif:
        case kThumbnailJp2: {
            TRACE("Decompress Thumbnail");
            imaging::ThumbnailPixels pixels;
            const imaging::ThumbnailOutcome outcome =
                imaging::decodeThumbnail(data.get(), info.thumbCompressedSize, nullptr, pixels);
            if (outcome != imaging::ThumbnailOutcome::decoded) {
                TRACE(outcome == imaging::ThumbnailOutcome::noMemory
                          ? "no memory for the thumbnail's pixels"
                          : "the thumbnail does not decode");
                return false;
            }
            out.pixels.reset(pixels.pixels);
            out.size = static_cast<ULONG>(pixels.size);
            out.width = pixels.width;
            out.height = pixels.height;
            return true;
        }
        case kThumbnailRaw: {
            // The rows reversed in place must lie inside what the camera sent
            // (sides within a LONG first, so that the product cannot wrap).
            constexpr auto kLongMax = static_cast<std::uint32_t>(std::numeric_limits<LONG>::max());
            const unsigned long long rowBytes = 3ULL * info.thumbPixWidth;
            if (info.thumbPixWidth > kLongMax || info.thumbPixHeight > kLongMax ||
                rowBytes * info.thumbPixHeight > info.thumbCompressedSize) {
                TRACE("raw thumbnail shorter than its %ux%u pixels", info.thumbPixWidth,
                      info.thumbPixHeight);
                return false;
            }
            imaging::reverseRows(data.get(), info.thumbPixHeight, rowBytes);
            out.pixels.reset(data.release());
            out.size = info.thumbCompressedSize;
            out.width = static_cast<LONG>(info.thumbPixWidth);
            out.height = static_cast<LONG>(info.thumbPixHeight);
            return true;
        }
        default:
            TRACE("thumbnail format 0x%.4x not supported", info.thumbFormat);
            return false;
    }
}

HRESULT writeThumbnail(BYTE* context, const Thumbnail& thumbnail) {
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = WIA_IPC_THUMBNAIL;
    PROPVARIANT value{};
    value.vt = VT_VECTOR | VT_UI1;
    value.caub = {thumbnail.size, thumbnail.pixels.get()};
    HRESULT hr = WiaServiceBinding::wiasWriteMultiple(context, 1, &spec, &value);
    // The width goes last: above 0, it says the pixels are in place.
    if (SUCCEEDED(hr)) {
        hr = WiaServiceBinding::wiasWritePropLong(context, WIA_IPC_THUMB_HEIGHT, thumbnail.height);
    }
    if (SUCCEEDED(hr)) {
        hr = WiaServiceBinding::wiasWritePropLong(context, WIA_IPC_THUMB_WIDTH, thumbnail.width);
    }
    return hr;
}

}  // namespace

void PtpCamera::readThumbnail(BYTE* context, ULONG count, const PROPSPEC* properties) {
    if (context == nullptr || properties == nullptr || !asksForThumbnail(count, properties)) {
        return;
    }
    TRACE_SCOPE("PtpCamera", "readThumbnail");
    IWiaDrvItem* item = nullptr;
    LONG flags = 0;
    if (FAILED(WiaServiceBinding::wiasGetDrvItem(context, &item)) || item == nullptr ||
        FAILED(item->GetItemFlags(&flags)) || (flags & WiaItemTypeImage) == 0) {
        return;  // not a picture: no thumbnail to read
    }
    LONG width = 0;
    if (SUCCEEDED(WiaServiceBinding::wiasReadPropLong(context, WIA_IPC_THUMB_WIDTH, &width, nullptr,
                                                      FALSE)) &&
        width > 0) {
        return;  // in place since an earlier read
    }
    const std::shared_ptr<CameraProtocol> camera = protocol();
    if (camera == nullptr) {
        return;
    }
    std::uint32_t listed = 0;
    try {
        listed = getItemContext(context)->objectHandle;
        {
            qvthreads::MutexLock guard(mutex_);
            if (thumbnailsFailed_.count(listed) != 0) {
                TRACE("thumbnail of item 0x%.8x failed before: not asked for again", listed);
                return;
            }
        }
        ObjectInfo info;
        LocalBlock data;
        {
            const TransferGate::Read reading(gate_);
            if (!reading.admitted()) {
                // Left for a later read: this one neither waits for the
                // transfer nor talks in its middle.
                TRACE("a picture transfer is in progress: the thumbnail is read later");
                return;
            }
            fetchThumbnail(*camera, listed, info, data);
        }
        Thumbnail thumbnail;
        if (data.get() != nullptr && decodeThumbnail(info, data, thumbnail) &&
            SUCCEEDED(writeThumbnail(context, thumbnail))) {
            return;
        }
    } catch (...) {
        static_cast<void>(entry::failed("readThumbnail", [listed](_PTPCommErrors error) {
            TRACE("thumbnail of item 0x%.8x: thrown error = %.4x", listed,
                  static_cast<unsigned>(error));
            return E_FAIL;
        }));
    }
    // The picture stays usable without it; the item's thumbnail stays empty.
    TRACE("no thumbnail for item 0x%.8x", listed);
    qvthreads::MutexLock guard(mutex_);
    thumbnailsFailed_.insert(listed);
}

void PtpCamera::fetchThumbnail(CameraProtocol& camera, std::uint32_t listedHandle, ObjectInfo& info,
                               win32::LocalBlock& data) {
    // The thumbnail of the picture listed: another program's deletion or
    // this one's renumbers the camera's pictures.
    const HeldPicture picked = holdListed(camera, listedHandle);
    info = picked.info;
    const std::uint32_t size = picked.info.thumbCompressedSize;
    TRACE("thumbnail of object 0x%.8x: format 0x%.4x, %u bytes", picked.handle,
          picked.info.thumbFormat, size);
    if (size == 0 || size > kMaxThumbnailBytes) {
        TRACE("no thumbnail read: %u bytes", size);
        return;
    }
    LocalBlock bytes(size);
    if (bytes.get() == nullptr) {
        throw PTP_COMM_NO_MEMORY;
    }
    camera.getThumb(picked.handle, bytes.get(), size);
    data.reset(bytes.release());
}
