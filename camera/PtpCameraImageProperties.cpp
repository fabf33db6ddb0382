// The properties of an item below the root when the service first asks:
// every item starts from its kind's initial values; a folder or other file
// adds its access, a picture what the camera's record says (geometry,
// format, time stamp) and then its item size, which follows from the format
// and the geometry. Also the item size for the format the application
// chose later. The thumbnail comes when it is read (PtpCameraThumbnail.cpp).
#include <limits>
#include <new>
#include <string>

#include "camera/EntryFailure.h"
#include "camera/ItemTimeStamp.h"
#include "camera/PtpCamera.h"
#include "front/WiaServiceBinding.h"
#include "platform/trace/Trace.h"
#include "protocol/ObjectInfo.h"
#include "protocol/PtpCommErrors.h"

namespace {

constexpr LONG kAccessOfAFile = WIA_ITEM_READ | WIA_ITEM_CAN_BE_DELETED;
constexpr long long kBitmapHeaders = 54;  // file header and information header
constexpr long long kLongMax = std::numeric_limits<LONG>::max();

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

// The kind's names and initial values, which every item starts from.
HRESULT writeInitialValues(BYTE* context, PropertySet& set) {
    const HRESULT hr =
        WiaServiceBinding::wiasSetItemPropNames(context, set.count, set.ids.get(), set.names.get());
    if (FAILED(hr)) {
        return hr;
    }
    return WiaServiceBinding::wiasWriteMultiple(context, set.count, set.specs.get(),
                                                set.values.get());
}

HRESULT writeAttributes(BYTE* context, PropertySet& set) {
    return WiaServiceBinding::wiasSetItemPropAttribs(context, set.count, set.specs.get(),
                                                     set.infos.get());
}

// A folder or a file that is no picture: the initial values only, and the
// access of a file on a file.
HRESULT initOtherItem(BYTE* context, PropertySet& set, LONG flags) {
    const HRESULT hr = writeInitialValues(context, set);
    if (FAILED(hr)) {
        return hr;
    }
    if ((flags & WiaItemTypeFolder) == 0) {
        WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_ACCESS_RIGHTS, kAccessOfAFile);
    }
    return writeAttributes(context, set);
}

// The picture's pixels as 24-bit colour rows: throws for sizes beyond a LONG,
// after writing those before it.
void writeGeometry(BYTE* context, const ObjectInfo& info) {
    const LONG width = asLong(info.imagePixWidth);
    const LONG bytesPerLine = asLong(3LL * info.imagePixWidth);
    WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_BYTES_PER_LINE, bytesPerLine);
    WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_PIXELS_PER_LINE, width);
    WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_NUMBER_OF_LINES,
                                         asLong(info.imagePixHeight));
    WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_DEPTH, 24);
    WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_DATATYPE, WIA_DATA_COLOR);
}

// The format the camera holds the picture in, offered and preferred; for a
// format WIA has no name for, the file name's extension says what it is.
void writeFormat(BYTE* context, const ObjectInfo& info) {
    const GUID& format = formatOf(info.format);
    WiaServiceBinding::wiasWritePropGuid(context, WIA_IPA_FORMAT, format);
    WiaServiceBinding::wiasWritePropGuid(context, WIA_IPA_PREFERRED_FORMAT, format);
    if (format != WiaImgFmt_UNDEFINED) {
        return;
    }
    const WideText fileName = info.filename.text();
    const std::size_t dot = fileName.find(QV_WIDE('.'));
    if (dot == WideText::npos) {
        return;
    }
    BSTR extension = SysAllocString(fileName.substr(dot + 1).c_str());
    WiaServiceBinding::wiasWritePropStr(context, WIA_IPA_FILENAME_EXTENSION, extension);
    SysFreeString(extension);
}

}  // namespace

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
        return initOtherItem(context, tables->nonImageSet, flags);
    }
    return initPictureItem(context, *camera, tables->imageSet);
}

HRESULT PtpCamera::initPictureItem(BYTE* context, CameraProtocol& camera, PropertySet& set) {
    const HRESULT hr = writeInitialValues(context, set);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        ItemContext* itemContext = getItemContext(context);
        // The picture listed, wherever this process's deletions or another
        // program's moved it; the camera is released before the writes.
        const ObjectInfo info = describeListed(camera, itemContext->objectHandle);
        itemContext->objectSize = info.objectCompressedSize;
        writeGeometry(context, info);
        writeFormat(context, info);
        // The thumbnail waits until it is read: an item never holds pixels
        // nobody asked for, and a thumbnail that cannot be had costs the
        // picture nothing else.
        writeTimeStamp(context, info.captureDate);
        updateItemSize(context);  // after the format and the geometry it follows from
        return writeAttributes(context, set);
    } catch (...) {
        return entry::failed("initImageInformation", "thrown error = ");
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
                const ObjectInfo info = describeListed(*camera, itemContext->objectHandle);
                itemContext->objectSize = info.objectCompressedSize;
            }
            // The camera's size as the property's 32 bits: an application
            // reading it unsigned sees pictures of 2 GB and more as they
            // are (their transfer is refused; the size is not hidden).
            return WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_ITEM_SIZE,
                                                        static_cast<LONG>(itemContext->objectSize));
        }
        return WiaServiceBinding::wiasWritePropLong(context, WIA_IPA_ITEM_SIZE, asLong(size));
    } catch (...) {
        return entry::failed("updateItemSize", nullptr);  // a camera error untraced
    }
}
