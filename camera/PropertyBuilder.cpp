#include "camera/PropertyBuilder.h"

#include <algorithm>
#include <new>

#include "platform/trace/Trace.h"
#include "protocol/DeviceInfo.h"

namespace {

// The valid media of a transfer, the list of "Media Type".
LONG kMediaTypes[] = {TYMED_FILE, TYMED_CALLBACK};

PROPVARIANT longValue(LONG value) {
    PROPVARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// Takes over no ownership: text must already be in the builder's string list, or nothing frees it.
PROPVARIANT stringValue(BSTR text) {
    PROPVARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

PROPVARIANT guidValue(GUID* guid) {
    PROPVARIANT v{};
    v.vt = VT_CLSID;
    v.puuid = guid;
    return v;
}

}  // namespace

PropertyBuilder::PropertyBuilder(CameraProtocol& protocol) {
    TRACE_SCOPE("PropertyBuilder", "PropertyBuilder");
    buildDeviceSet(protocol);
    buildImageSet();
    buildNonImageSet();
}

PropertyBuilder::~PropertyBuilder() {
    TRACE_SCOPE("PropertyBuilder", "~PropertyBuilder");
    // Releasing a table drops its arrays without clearing the PROPVARIANTs, so no string is freed
    // here and the loop below does not free one twice.
    deviceSet.release();
    imageSet.release();
    nonImageSet.release();
    // The values only borrowed what they point to: each string goes once, here.
    for (std::int32_t i = 0; i < stringCount_; ++i) {
        SysFreeString(strings_[i]);
    }
    strings_.reset();
}

BSTR PropertyBuilder::addString(const WideString& text) {
    TRACE_SCOPE("PropertyBuilder", "addString");
    // Grows while one slot is still free: the first call makes 5 slots, and the fifth, with 4
    // strings stored, makes 10.
    if (stringCount_ + 1 >= stringCapacity_) {
        const std::int32_t capacity = stringCapacity_ + kStringGrowth;
        std::unique_ptr<BSTR[]> grown(new (std::nothrow) BSTR[capacity]());
        if (grown == nullptr) {
            // The old array and its count are untouched, so the strings stored so far stay valid
            // and are still freed at the end.
            return nullptr;
        }
        std::copy_n(strings_.get(), stringCount_, grown.get());
        strings_ = std::move(grown);
        stringCapacity_ = capacity;
    }
    const BSTR copy = SysAllocString(text.isEmpty() ? nullptr : text.text());
    // A null copy takes a slot too; SysFreeString ignores null, so the destructor needs no test.
    strings_[stringCount_++] = copy;
    return copy;
}

void PropertyBuilder::buildDeviceSet(CameraProtocol& protocol) {
    DeviceInfo info;
    protocol.getDeviceInfo(info);
    if (!deviceSet.allocate(kDeviceEntries)) {
        return;
    }
    deviceSet.set(0, QV_WIDE("Firmware Version"), WIA_DPA_FIRMWARE_VERSION,
                  stringValue(addString(info.deviceVersion)));
    deviceSet.set(1, QV_WIDE("Pictures Taken"), WIA_DPC_PICTURES_TAKEN, longValue(0));
    deviceSet.set(2, QV_WIDE("Pictures Remaining"), WIA_DPC_PICTURES_REMAINING, longValue(0));
}

void PropertyBuilder::buildImageSet() {
    GetSystemTime(&createdAt);
    if (!imageSet.allocate(kImageEntries)) {
        return;
    }
    PROPVARIANT thumbnail{};
    thumbnail.vt = VT_VECTOR | VT_UI1;
    PROPVARIANT timeStamp{};
    timeStamp.vt = VT_VECTOR | VT_UI2;
    timeStamp.caui = {sizeof(SYSTEMTIME) / sizeof(WORD), reinterpret_cast<USHORT*>(&createdAt)};
    constexpr ULONG kListed = WIA_PROP_RW | WIA_PROP_LIST;

    PropertySet& s = imageSet;
    s.set(0, QV_WIDE("Data Type"), WIA_IPA_DATATYPE, longValue(WIA_DATA_COLOR));
    s.set(1, QV_WIDE("Bits Per Pixel"), WIA_IPA_DEPTH, longValue(24));
    s.set(2, QV_WIDE("Pixels Per Line"), WIA_IPA_PIXELS_PER_LINE, longValue(0));
    s.set(3, QV_WIDE("Number of Lines"), WIA_IPA_NUMBER_OF_LINES, longValue(0));
    s.set(4, QV_WIDE("Thumbnail Data"), WIA_IPC_THUMBNAIL, thumbnail);
    s.set(5, QV_WIDE("Item Time Stamp"), WIA_IPA_ITEM_TIME, timeStamp);
    s.set(6, QV_WIDE("Thumbnail Width"), WIA_IPC_THUMB_WIDTH, longValue(0));
    s.set(7, QV_WIDE("Thumbnail Height"), WIA_IPC_THUMB_HEIGHT, longValue(0));
    s.set(8, QV_WIDE("Preferred Format"), WIA_IPA_PREFERRED_FORMAT, guidValue(&formats[0]));
    s.set(9, QV_WIDE("Item Size"), WIA_IPA_ITEM_SIZE, longValue(0));
    s.set(10, QV_WIDE("Format"), WIA_IPA_FORMAT, guidValue(&formats[0]), kListed);
    s.infos[10].ValidVal.ListGuid.cNumList = 4;
    s.infos[10].ValidVal.ListGuid.Nom = WiaImgFmt_JPEG;
    s.infos[10].ValidVal.ListGuid.pList = formats;
    s.set(11, QV_WIDE("Filename extension"), WIA_IPA_FILENAME_EXTENSION,
          stringValue(addString(QV_WIDE(""))));
    s.set(12, QV_WIDE("Media Type"), WIA_IPA_TYMED, longValue(TYMED_FILE), kListed);
    s.infos[12].ValidVal.List.cNumList = 2;
    s.infos[12].ValidVal.List.Nom = TYMED_FILE;
    s.infos[12].ValidVal.List.pList = reinterpret_cast<BYTE*>(kMediaTypes);
    s.set(13, QV_WIDE("Compression"), WIA_IPA_COMPRESSION, longValue(WIA_COMPRESSION_NONE));
    s.set(14, QV_WIDE("Channels Per Pixel"), WIA_IPA_CHANNELS_PER_PIXEL, longValue(3));
    s.set(15, QV_WIDE("Bits Per Channel"), WIA_IPA_BITS_PER_CHANNEL, longValue(8));
    s.set(16, QV_WIDE("Planar"), WIA_IPA_PLANAR, longValue(WIA_PACKED_PIXEL));
    s.set(17, QV_WIDE("Bytes Per Line"), WIA_IPA_BYTES_PER_LINE, longValue(0));
    s.set(18, QV_WIDE("Access Rights"), WIA_IPA_ACCESS_RIGHTS,
          longValue(WIA_ITEM_READ | WIA_ITEM_CAN_BE_DELETED));
    s.set(19, QV_WIDE("Buffer Size"), WIA_IPA_BUFFER_SIZE, longValue(65535));
}

void PropertyBuilder::buildNonImageSet() {
    if (!nonImageSet.allocate(kNonImageEntries)) {
        return;
    }
    nonImageSet.set(0, QV_WIDE("Access Rights"), WIA_IPA_ACCESS_RIGHTS, longValue(WIA_ITEM_READ));
}
