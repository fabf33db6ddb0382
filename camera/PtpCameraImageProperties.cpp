// A picture item's own properties (size, format, time stamp, thumbnail) and
// its item size for the format the application chose.
#include <limits>
#include <new>
#include <string>

#include "camera/ItemTimeStamp.h"
#include "camera/PtpCamera.h"
#include "front/WiaServiceBinding.h"
#include "imaging/PixelRows.h"
#include "imaging/ThumbnailDecoder.h"
#include "platform/trace/Trace.h"
#include "platform/win32/memory.h"
#include "protocol/ObjectInfo.h"
#include "protocol/PtpCommErrors.h"

namespace {

constexpr LONG kAccessOfAFile = WIA_ITEM_READ | WIA_ITEM_CAN_BE_DELETED;
constexpr long long kBitmapHeaders = 54;  // file header and information header
constexpr long long kLongMax = std::numeric_limits<LONG>::max();

constexpr std::uint16_t kThumbnailJpeg = 0x3801;
constexpr std::uint16_t kThumbnailJfif = 0x3808;
constexpr std::uint16_t kThumbnailJp2 = 0x380D;
constexpr std::uint16_t kThumbnailRaw = 0x3804;

// A block from LocalAlloc, freed unless handed over.
class LocalBlock {
public:
    LocalBlock() = default;
    explicit LocalBlock(std::size_t size)
        : block_(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size))) {}
    ~LocalBlock() { reset(nullptr); }
    LocalBlock(const LocalBlock&) = delete;
    LocalBlock& operator=(const LocalBlock&) = delete;
    BYTE* get() const { return block_; }
    BYTE* release() {
        BYTE* block = block_;
        block_ = nullptr;
        return block;
    }
    void reset(BYTE* block) {
        if (block_ != nullptr) {
            LocalFree(block_);
        }
        block_ = block;
    }

private:
    BYTE* block_ = nullptr;
};

const GUID& formatOf(std::uint16_t format) {
    switch (format) {
        case 0x3801:
        case 0x3808:
            return WiaImgFmt_JPEG;
        case 0x3802:
        case 0x380D:
            return WiaImgFmt_TIFF;
        default:
            return WiaImgFmt_UNDEFINED;
    }
}

// A camera's unsigned size as a WIA LONG; sizes beyond it are not described.
LONG asLong(long long value) {
    if (value < 0 || value > kLongMax) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    return static_cast<LONG>(value);
}

HRESULT writeTimeStamp(BYTE* context, const WideString& captureDate) {
    SYSTEMTIME time = itemTimeStamp(captureDate);
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = WIA_IPA_ITEM_TIME;
    PROPVARIANT value{};
    value.vt = VT_VECTOR | VT_UI2;
    value.caui = {sizeof time / sizeof(WORD), reinterpret_cast<USHORT*>(&time)};
    return WiaServiceBinding::wiasWriteMultiple(context, 1, &spec, &value);
}

HRESULT writeThumbnail(BYTE* context, BYTE* pixels, ULONG size) {
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = WIA_IPC_THUMBNAIL;
    PROPVARIANT value{};
    value.vt = VT_VECTOR | VT_UI1;
    value.caub = {size, pixels};
    return WiaServiceBinding::wiasWriteMultiple(context, 1, &spec, &value);
}

}  // namespace

BYTE* PtpCamera::decodeThumbnail(const BYTE* data, std::size_t size, LONG* pixelSize,
                                 BYTE* context) {
    TRACE_SCOPE("PtpCamera", "decodeThumbnail");
    imaging::ThumbnailPixels pixels;
    const imaging::ThumbnailOutcome outcome = imaging::decodeThumbnail(
        data, size,
        [context](LONG width, LONG height) {
            WiaServiceBinding::wiasWritePropLong(context, WIA_IPC_THUMB_WIDTH, width);
            WiaServiceBinding::wiasWritePropLong(context, WIA_IPC_THUMB_HEIGHT, height);
        },
        pixels);
    if (outcome == imaging::ThumbnailOutcome::undecodable) {
        throw PTP_COMM_GENERAL_ERROR;
    }
    *pixelSize = static_cast<LONG>(pixels.size);
    return pixels.pixels;  // null when the buffer could not be had
}

HRESULT PtpCamera::initImageInformation(BYTE* context) {
    TRACE_SCOPE("PtpCamera", "initImageInformation");
    if (context == nullptr) {
        return E_INVALIDARG;
    }
    const std::shared_ptr<PropertyBuilder> tables = builder();
    const std::shared_ptr<CameraProtocol> camera = protocol();
    if (tables == nullptr || camera == nullptr) {
        return E_FAIL;
    }
    IWiaDrvItem* item = nullptr;
    HRESULT hr = WiaServiceBinding::wiasGetDrvItem(context, &item);
    if (FAILED(hr)) {
        return hr;
    }
    LONG flags = 0;
    hr = item->GetItemFlags(&flags);
    if (FAILED(hr)) {
        return hr;
    }
    if ((flags & WiaItemTypeImage) == 0) {
        PropertySet& set = tables->nonImageSet;
        hr = WiaServiceBinding::wiasSetItemPropNames(context, set.count, set.ids.get(),
                                                     set.names.get());
        if (SUCCEEDED(hr)) {
            hr = WiaServiceBinding::wiasWriteMultiple(context, set.count, set.specs.get(),
                                                      set.values.get());
        }
        if (FAILED(hr)) {
            return hr;
        }
        if ((flags & WiaItemTypeFolder) == 0) {
            WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_ACCESS_RIGHTS, kAccessOfAFile);
        }
        return WiaServiceBinding::wiasSetItemPropAttribs(context, set.count, set.specs.get(),
                                                         set.infos.get());
    }
    PropertySet& set = tables->imageSet;
    hr =
        WiaServiceBinding::wiasSetItemPropNames(context, set.count, set.ids.get(), set.names.get());
    if (SUCCEEDED(hr)) {
        hr = WiaServiceBinding::wiasWriteMultiple(context, set.count, set.specs.get(),
                                                  set.values.get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    try {
        ItemContext* itemContext = getItemContext(context);
        ObjectInfo info;
        camera->getObjectInfo(info, itemContext->objectHandle);
        itemContext->objectSize = info.objectCompressedSize;

        const LONG width = asLong(info.imagePixWidth);
        const LONG bytesPerLine = asLong(3LL * info.imagePixWidth);
        WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_BYTES_PER_LINE, bytesPerLine);
        WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_PIXELS_PER_LINE, width);
        WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_NUMBER_OF_LINES,
                                             asLong(info.imagePixHeight));
        WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_BYTES_PER_LINE, bytesPerLine);
        WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_DEPTH, 24);
        WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_DATATYPE, WIA_DATA_COLOR);

        const GUID& format = formatOf(info.format);
        WiaServiceBinding::wiasWritePropGuid(context, WIA_IPA_FORMAT, format);
        WiaServiceBinding::wiasWritePropGuid(context, WIA_IPA_PREFERRED_FORMAT, format);
        const std::u16string fileName = info.filename.text();
        const std::size_t dot = fileName.find(u'.');
        if (format == WiaImgFmt_UNDEFINED && dot != std::u16string::npos) {
            BSTR extension = SysAllocString(fileName.substr(dot + 1).c_str());
            WiaServiceBinding::wiasWritePropStr(context, WIA_IPA_FILENAME_EXTENSION, extension);
            SysFreeString(extension);
        }
        const HRESULT timeResult = writeTimeStamp(context, info.captureDate);

        LocalBlock thumbnail(info.thumbCompressedSize);
        if (thumbnail.get() == nullptr) {
            throw PTP_COMM_NO_MEMORY;
        }
        camera->getThumb(itemContext->objectHandle, thumbnail.get(), info.thumbCompressedSize);
        LocalBlock pixels;
        LONG pixelSize = 0;
        switch (info.thumbFormat) {
            case kThumbnailJpeg:
            case kThumbnailJfif:
            case kThumbnailJp2:
                TRACE("Decompress Thumbnail");
                pixels.reset(decodeThumbnail(thumbnail.get(), info.thumbCompressedSize, &pixelSize,
                                             context));
                thumbnail.reset(nullptr);
                break;
            case kThumbnailRaw: {
                // The rows reversed in place must lie inside what the camera sent.
                const unsigned long long rowBytes = 3ULL * info.thumbPixWidth;
                if (rowBytes * info.thumbPixHeight > info.thumbCompressedSize) {
                    TRACE("raw thumbnail shorter than its %ux%u pixels", info.thumbPixWidth,
                          info.thumbPixHeight);
                    return E_FAIL;
                }
                WiaServiceBinding::wiasWritePropLong(context, WIA_IPC_THUMB_WIDTH,
                                                     asLong(info.thumbPixWidth));
                WiaServiceBinding::wiasWritePropLong(context, WIA_IPC_THUMB_HEIGHT,
                                                     asLong(info.thumbPixHeight));
                imaging::reverseRows(thumbnail.get(), info.thumbPixHeight, rowBytes);
                pixelSize = asLong(info.thumbCompressedSize);
                pixels.reset(thumbnail.release());
                break;
            }
            default:
                TRACE("thumbnail format 0x%.4x not supported", info.thumbFormat);
                return E_FAIL;
        }
        // Without a time stamp the item gets no thumbnail either.
        if (timeResult == S_OK && pixels.get() != nullptr) {
            writeThumbnail(context, pixels.get(), static_cast<ULONG>(pixelSize));
        }
        updateItemSize(context);
        return WiaServiceBinding::wiasSetItemPropAttribs(context, set.count, set.specs.get(),
                                                         set.infos.get());
    } catch (_PTPCommErrors error) {
        TRACE("thrown error = %.4x", error);
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        TRACE("thrown error = out of memory");
        return E_FAIL;
    }
}

HRESULT PtpCamera::updateItemSize(BYTE* context) {
    TRACE_SCOPE("PtpCamera", "updateItemSize");
    try {
        GUID format = GUID_NULL;
        WiaServiceBinding::wiasReadPropGuid(context, WIA_IPA_FORMAT, &format, nullptr, FALSE);
        long long size = 0;
        if (format == WiaImgFmt_BMP || format == WiaImgFmt_MEMORYBMP) {
            LONG bytesPerLine = 0;
            LONG lines = 0;
            WiaServiceBinding::wiasReadPropLong(context, WIA_IPA_BYTES_PER_LINE, &bytesPerLine,
                                                nullptr, TRUE);
            WiaServiceBinding::wiasReadPropLong(context, WIA_IPA_NUMBER_OF_LINES, &lines, nullptr,
                                                TRUE);
            size = static_cast<long long>(lines) * bytesPerLine + kBitmapHeaders;
        } else {
            ItemContext* itemContext = getItemContext(context);
            if (itemContext->objectSize == 0) {
                const std::shared_ptr<CameraProtocol> camera = protocol();
                if (camera == nullptr) {
                    return E_FAIL;
                }
                ObjectInfo info;
                camera->getObjectInfo(info, itemContext->objectHandle);
                itemContext->objectSize = info.objectCompressedSize;
            }
            size = itemContext->objectSize;
        }
        return WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_ITEM_SIZE, asLong(size));
    } catch (_PTPCommErrors) {
        return E_FAIL;
    }
}
