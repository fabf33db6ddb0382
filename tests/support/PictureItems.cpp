/*
 * Serves scripted pictures as WIA items: it builds the tree, fills in the image properties and
 * hands out the bytes. buildTree() stores each picture's index in its item, and the other three
 * entry points go back from a WIA context to that index and take a copy of the picture from the
 * shared script, which lock() guards. initImageInformation() has to come before updateItemSize()
 * for an item, because the size is worked out from properties it writes. An item whose index is
 * not in the script gets E_FAIL.
 */
#include "tests/support/PictureItems.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/wia/WiaServices.h"
#include "platform/win32/memory.h"
#include "tests/support/TestCamera.h"

namespace testcamera::pictures {

namespace {

constexpr LONG kPiece = 2048;

PROPSPEC spec(PROPID id) {
    PROPSPEC s{};
    s.ulKind = PRSPEC_PROPID;
    s.propid = id;
    return s;
}

// The scripted picture behind a WIA context: its number is the item's
// device-specific context.
bool pictureOf(BYTE* context, Picture& picture, int& index) {
    IWiaDrvItem* item = nullptr;
    BYTE* specific = nullptr;
    if (FAILED(wiasGetDrvItem(context, &item)) || FAILED(item->GetDeviceSpecContext(&specific)) ||
        specific == nullptr) {
        return false;
    }
    std::memcpy(&index, specific, sizeof index);
    std::lock_guard<std::mutex> guard(lock());
    // The root stores -1 and is turned away here, as is an index left over from a script that
    // served more pictures.
    if (index < 0 || index >= static_cast<int>(script().served.size())) {
        return false;
    }
    // Copied under the lock, so the caller can work on the picture after the guard is gone.
    picture = script().served[static_cast<size_t>(index)];
    return true;
}

IWiaDrvItem* makeItem(IWiaMiniDrv* miniDriver, LONG flags, const std::u16string& name,
                      const std::u16string& fullName, int index) {
    BSTR itemName = SysAllocString(name.c_str());
    BSTR full = SysAllocString(fullName.c_str());
    IWiaDrvItem* item = nullptr;
    BYTE* specific = nullptr;
    wiasCreateDrvItem(flags, itemName, full, miniDriver, sizeof index, &specific, &item);
    if (specific != nullptr) {
        std::memcpy(specific, &index, sizeof index);
    }
    SysFreeString(itemName);
    SysFreeString(full);
    return item;
}

}  // namespace

IWiaDrvItem* buildTree(IWiaMiniDrv* miniDriver, std::size_t count) {
    IWiaDrvItem* root = makeItem(miniDriver, 0x4C, u"Root", u"Root", -1);
    for (size_t i = 0; i < count && root != nullptr; ++i) {
        // Names carry only the last digit, so index 12 is Picture2; the picture is found by the
        // stored index, never by name.
        const std::u16string name = u"Picture" + std::u16string(1, u'0' + i % 10);
        IWiaDrvItem* picture = makeItem(miniDriver, WiaItemTypeImage | WiaItemTypeFile, name,
                                        u"Root\\" + name, static_cast<int>(i));
        if (picture != nullptr) {
            // The folder takes the item first; only then is the reference from its creation
            // released. The caller gets the root and its reference.
            picture->AddItemToFolder(root);
            picture->Release();
        }
    }
    return root;
}

HRESULT initImageInformation(BYTE* context) {
    Picture picture;
    int index = 0;
    if (!pictureOf(context, picture, index)) {
        return E_FAIL;
    }
    // ids and names are matched by position, and the 8 passed below must equal their length.
    PROPID ids[] = {WIA_IPA_FORMAT,          WIA_IPA_PREFERRED_FORMAT, WIA_IPA_TYMED,
                    WIA_IPA_PIXELS_PER_LINE, WIA_IPA_NUMBER_OF_LINES,  WIA_IPA_BYTES_PER_LINE,
                    WIA_IPA_DEPTH,           WIA_IPA_ITEM_SIZE};
    LPOLESTR names[] = {
        const_cast<LPOLESTR>(u"Format"),          const_cast<LPOLESTR>(u"Preferred Format"),
        const_cast<LPOLESTR>(u"Media Type"),      const_cast<LPOLESTR>(u"Pixels Per Line"),
        const_cast<LPOLESTR>(u"Number of Lines"), const_cast<LPOLESTR>(u"Bytes Per Line"),
        const_cast<LPOLESTR>(u"Bits Per Pixel"),  const_cast<LPOLESTR>(u"Item Size")};
    HRESULT hr = wiasSetItemPropNames(context, 8, ids, names);
    if (FAILED(hr)) {
        return hr;
    }
    wiasWritePropGuid(context, WIA_IPA_FORMAT, picture.format);
    wiasWritePropGuid(context, WIA_IPA_PREFERRED_FORMAT, picture.format);
    wiasWritePropLong(context, WIA_IPA_TYMED, TYMED_FILE);
    wiasWritePropLong(context, WIA_IPA_PIXELS_PER_LINE, picture.width);
    wiasWritePropLong(context, WIA_IPA_NUMBER_OF_LINES, picture.height);
    // Three bytes a pixel to match the depth of 24, with no row padding: a width of 640 gives
    // 1920.
    wiasWritePropLong(context, WIA_IPA_BYTES_PER_LINE, picture.width * 3);
    wiasWritePropLong(context, WIA_IPA_DEPTH, 24);
    GUID formats[] = {picture.format, WiaImgFmt_BMP, WiaImgFmt_MEMORYBMP};
    LONG media[] = {TYMED_FILE, TYMED_CALLBACK};
    WIA_PROPERTY_INFO info[2] = {};
    info[0].lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    info[0].vt = VT_CLSID;
    info[0].ValidVal.ListGuid = {3, picture.format, formats};
    info[1].lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    info[1].vt = VT_I4;
    info[1].ValidVal.List = {2, TYMED_FILE, reinterpret_cast<BYTE*>(media)};
    PROPSPEC specs[] = {spec(WIA_IPA_FORMAT), spec(WIA_IPA_TYMED)};
    hr = wiasSetItemPropAttribs(context, 2, specs, info);
    if (FAILED(hr)) {
        return hr;
    }
    // Last, because it reads back the format, line count and line length written above.
    return updateItemSize(context);
}

HRESULT updateItemSize(BYTE* context) {
    Picture picture;
    int index = 0;
    if (!pictureOf(context, picture, index)) {
        return E_FAIL;
    }
    GUID format = GUID_NULL;
    wiasReadPropGuid(context, WIA_IPA_FORMAT, &format, nullptr, FALSE);
    LONG size = static_cast<LONG>(picture.bytes.size());
    // A bitmap's size follows from the properties, not the stored bytes: 480 lines of 1920 bytes
    // give 921654.
    if (format == WiaImgFmt_BMP || format == WiaImgFmt_MEMORYBMP) {
        LONG bytesPerLine = 0;
        LONG lines = 0;
        wiasReadPropLong(context, WIA_IPA_BYTES_PER_LINE, &bytesPerLine, nullptr, TRUE);
        wiasReadPropLong(context, WIA_IPA_NUMBER_OF_LINES, &lines, nullptr, TRUE);
        size = lines * bytesPerLine + 54;
    }
    return wiasWritePropLong(context, WIA_IPA_ITEM_SIZE, size);
}

HRESULT getImage(BYTE* context, BYTE** data, LONG* size, MINIDRV_TRANSFER_CONTEXT* transfer) {
    Picture picture;
    int index = 0;
    if (!pictureOf(context, picture, index)) {
        return E_FAIL;
    }
    const auto bytes = static_cast<LONG>(picture.bytes.size());
    // Not freed here: on success the caller takes over the buffer through *data.
    auto* buffer = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, picture.bytes.size()));
    if (buffer == nullptr) {
        return E_FAIL;
    }
    *size = bytes;
    // As the camera reports the bytes arriving.
    for (LONG received = 0; received < bytes;) {
        // 5000 bytes arrive as 2048, 2048 and 904, reported as 40, 81 and 100 percent. An empty
        // picture skips the loop, and with it a division by zero.
        const LONG piece = std::min(kPiece, bytes - received);
        std::memcpy(buffer + received, picture.bytes.data() + received, static_cast<size_t>(piece));
        received += piece;
        if (transfer != nullptr && transfer->pIWiaMiniDrvCallBack != nullptr) {
            // 100LL makes the percentage product 64-bit; in a 32-bit LONG it would overflow beyond
            // about 21 million bytes.
            transfer->pIWiaMiniDrvCallBack->MiniDrvCallback(
                IT_MSG_STATUS, IT_STATUS_TRANSFER_FROM_DEVICE,
                static_cast<LONG>(received * 100LL / bytes), 0, 0, transfer, 0);
        }
    }
    *data = buffer;
    return S_OK;
}

}  // namespace testcamera::pictures
