// The WIA service library: driver item trees, item contexts, the property
// store behind the wias functions, and transfer geometry with its headers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"

namespace {

// Only has to be non-null, because wiasCreateDrvItem refuses a null driver.
IWiaMiniDrv* const kDriver = reinterpret_cast<IWiaMiniDrv*>(0x1000);  // never called

// Returns an item holding one reference that the caller must release. The full name is always
// built under Root, so "Second" becomes Root\Second, the form that FindItemByName is given later.
IWiaDrvItem* makeItem(LONG flags, const char16_t* name, LONG contextSize = 8) {
    BSTR itemName = SysAllocString(name);
    BSTR fullName = SysAllocString((std::u16string(u"Root\\") + name).c_str());
    IWiaDrvItem* item = nullptr;
    BYTE* context = nullptr;
    EXPECT_EQ(wiasCreateDrvItem(flags, itemName, fullName, kDriver, contextSize, &context, &item),
              S_OK);
    // Checks the last byte of the requested size, context[7] for the default of 8, so a block
    // cleared only in part would show.
    if (contextSize > 0) {
        EXPECT_NE(context, nullptr);
        EXPECT_EQ(context[contextSize - 1], 0) << "zeroed";
    }
    // Both strings are freed while the item lives on, so later name lookups succeed only if the
    // item kept copies of its own.
    SysFreeString(itemName);
    SysFreeString(fullName);
    return item;
}

std::u16string nameOf(IWiaDrvItem* item) {
    BSTR name = nullptr;
    // The returned BSTR belongs to the caller, so it is copied into a standard string and then
    // freed. Otherwise the leak check in TearDown would count it.
    item->GetItemName(&name);
    std::u16string result = name;
    SysFreeString(name);
    return result;
}

// Checks every test for leaks by comparing live counts with the values taken when the fixture was
// constructed, before SetUp ran. The comparison is relative, so whatever was alive earlier in the
// process does not disturb it.
class WiaServiceTest : public ::testing::Test {
protected:
    // A derived fixture has to release its own objects before calling this, or they are reported
    // as leaks.
    void TearDown() override {
        EXPECT_EQ(wiaservc::DrvItem::liveCount(), items_) << "items leaked";
        EXPECT_EQ(win32::liveBstrCount(), bstrs_) << "BSTRs leaked";
        EXPECT_EQ(win32::liveTaskMemCount(), taskBlocks_) << "task memory leaked";
    }
    long items_ = wiaservc::DrvItem::liveCount();
    long bstrs_ = win32::liveBstrCount();
    long taskBlocks_ = win32::liveTaskMemCount();
};

TEST_F(WiaServiceTest, CreateRefusesBadArguments) {
    BSTR name = SysAllocString(u"x");
    // The output starts as a non-null dummy, so the null check below proves that a refused call
    // clears it.
    IWiaDrvItem* item = reinterpret_cast<IWiaDrvItem*>(0x1);
    EXPECT_EQ(wiasCreateDrvItem(0, nullptr, name, kDriver, 8, nullptr, &item), E_INVALIDARG);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(wiasCreateDrvItem(0, name, name, nullptr, 8, nullptr, &item), E_INVALIDARG);
    EXPECT_EQ(wiasCreateDrvItem(0, name, name, kDriver, -1, nullptr, &item), E_INVALIDARG);
    SysFreeString(name);
}

TEST_F(WiaServiceTest, TreeLinksAndLookups) {
    IWiaDrvItem* root = makeItem(0x4C, u"Root");
    IWiaDrvItem* first = makeItem(3, u"First");
    IWiaDrvItem* second = makeItem(3, u"Second");
    ASSERT_EQ(first->AddItemToFolder(root), S_OK);
    ASSERT_EQ(second->AddItemToFolder(root), S_OK);
    // first already belongs to root, so even adding it to the same folder again is refused.
    EXPECT_EQ(first->AddItemToFolder(root), E_INVALIDARG) << "one folder per item";
    // root already holds first, and putting root inside first would close a loop.
    EXPECT_EQ(root->AddItemToFolder(first), E_INVALIDARG) << "no cycles";
    EXPECT_EQ(root->AddItemToFolder(nullptr), E_INVALIDARG);

    IWiaDrvItem* found = nullptr;
    ASSERT_EQ(root->GetFirstChildItem(&found), S_OK);
    EXPECT_EQ(found, first);
    IWiaDrvItem* next = nullptr;
    ASSERT_EQ(found->GetNextSiblingItem(&next), S_OK);
    EXPECT_EQ(nameOf(next), u"Second");
    // At the end of the sibling list the call answers S_FALSE, which counts as success in COM, so
    // callers must compare with S_OK or check that the output was cleared.
    IWiaDrvItem* none = reinterpret_cast<IWiaDrvItem*>(0x1);
    EXPECT_EQ(next->GetNextSiblingItem(&none), S_FALSE);
    EXPECT_EQ(none, nullptr);
    IWiaDrvItem* parent = nullptr;
    ASSERT_EQ(next->GetParentItem(&parent), S_OK);
    EXPECT_EQ(parent, root);
    // Each lookup hands out a reference of its own, which the caller must release. One left over
    // would keep the item alive and break the exact counts below.
    parent->Release();
    next->Release();
    found->Release();

    BSTR wanted = SysAllocString(u"Root\\Second");
    // This search takes the full name, path included, while FindChildItemByName below takes the
    // short name of a direct child.
    ASSERT_EQ(root->FindItemByName(0, wanted, &found), S_OK);
    EXPECT_EQ(found, second);
    found->Release();
    SysFreeString(wanted);
    wanted = SysAllocString(u"First");
    ASSERT_EQ(root->FindChildItemByName(wanted, &found), S_OK);
    EXPECT_EQ(found, first);
    found->Release();
    SysFreeString(wanted);

    LONG flags = 0;
    EXPECT_EQ(first->GetItemFlags(&flags), S_OK);
    EXPECT_EQ(flags, 3);
    BYTE* specContext = nullptr;
    // The context block stays with the item: the test neither frees nor releases the pointer.
    EXPECT_EQ(first->GetDeviceSpecContext(&specContext), S_OK);
    EXPECT_NE(specContext, nullptr);

    // The folder now holds the pictures: the creators' references can go.
    first->Release();
    second->Release();
    // Root and its two children are still alive, the children through the folder's references
    // alone. After the unlink only the root is left.
    EXPECT_EQ(wiaservc::DrvItem::liveCount(), items_ + 3);
    ASSERT_EQ(root->UnlinkItemTree(0), S_OK);
    EXPECT_EQ(wiaservc::DrvItem::liveCount(), items_ + 1) << "unlinked children are freed";
    EXPECT_EQ(root->GetFirstChildItem(&found), S_FALSE);
    root->Release();
}

TEST_F(WiaServiceTest, ReleasingAFolderFreesItsSubtree) {
    IWiaDrvItem* root = makeItem(0x4C, u"Root");
    IWiaDrvItem* folder = makeItem(WiaItemTypeFolder, u"Folder");
    IWiaDrvItem* picture = makeItem(3, u"Picture");
    folder->AddItemToFolder(root);
    picture->AddItemToFolder(folder);
    // From here each item below the root is held only by its parent.
    folder->Release();
    picture->Release();
    ASSERT_EQ(wiaservc::DrvItem::liveCount(), items_ + 3);
    // Releasing the root must free the folder and, through it, the picture. The item count in
    // TearDown proves that both levels are gone.
    root->Release();
}

TEST_F(WiaServiceTest, ContextsMapToItemsAndUnknownPointersAreRefused) {
    IWiaDrvItem* item = makeItem(3, u"Picture");
    BYTE* context = wiaservc::ItemContext::open(item);
    IWiaDrvItem* found = nullptr;
    // found is never released, and the leak check still passes: wiasGetDrvItem lends the pointer
    // without adding a reference.
    ASSERT_EQ(wiasGetDrvItem(context, &found), S_OK);
    EXPECT_EQ(found, item);
    // Valid memory that open() never returned. It has to be recognised as unknown, both for item
    // lookups and for property writes.
    BYTE stranger[64] = {};
    EXPECT_EQ(wiasGetDrvItem(stranger, &found), E_INVALIDARG);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(wiasWritePropLong(stranger, WIA_IPA_TYMED, 2), E_INVALIDARG);
    // A context can exist before it has an item. Its address is then known, but asking for the
    // item fails just as it does for an unknown pointer.
    BYTE* empty = wiaservc::ItemContext::open(nullptr);
    EXPECT_EQ(wiasGetDrvItem(empty, &found), E_INVALIDARG) << "no item attached yet";
    EXPECT_TRUE(wiaservc::ItemContext::close(context));
    // The first close forgets the address, so a second close reports false and later lookups
    // refuse it.
    EXPECT_FALSE(wiaservc::ItemContext::close(context));
    EXPECT_EQ(wiasGetDrvItem(context, &found), E_INVALIDARG) << "closed";
    wiaservc::ItemContext::close(empty);
    item->Release();
}

// Adds an item with an open context and six declared properties. Declaring them comes first
// because the store refuses writes to an id it has not been told about.
class PropertyTest : public WiaServiceTest {
protected:
    void SetUp() override {
        item_ = makeItem(3, u"Picture");
        context_ = wiaservc::ItemContext::open(item_);
        // Ids and names are matched by position, so the two arrays must keep the same order and
        // length.
        PROPID ids[] = {WIA_IPA_TYMED,     WIA_IPA_FORMAT,    WIA_IPA_FILENAME_EXTENSION,
                        WIA_IPC_THUMBNAIL, WIA_IPA_ITEM_TIME, WIA_IPA_DEPTH};
        LPOLESTR names[] = {
            const_cast<LPOLESTR>(u"Media Type"),         const_cast<LPOLESTR>(u"Format"),
            const_cast<LPOLESTR>(u"Filename extension"), const_cast<LPOLESTR>(u"Thumbnail Data"),
            const_cast<LPOLESTR>(u"Item Time Stamp"),    const_cast<LPOLESTR>(u"Bits Per Pixel")};
        ASSERT_EQ(wiasSetItemPropNames(context_, 6, ids, names), S_OK);
    }
    void TearDown() override {
        // The context and the item go first, because the base class counts what is still alive.
        wiaservc::ItemContext::close(context_);
        item_->Release();
        WiaServiceTest::TearDown();
    }
    // Builds a specifier that selects a property by number, the form the calls on several
    // properties take.
    static PROPSPEC spec(PROPID id) {
        PROPSPEC s{};
        s.ulKind = PRSPEC_PROPID;
        s.propid = id;
        return s;
    }
    IWiaDrvItem* item_ = nullptr;
    BYTE* context_ = nullptr;
};

TEST_F(PropertyTest, TypedWritesAndReads) {
    EXPECT_EQ(wiasWritePropLong(context_, WIA_IPA_TYMED, TYMED_CALLBACK), S_OK);
    EXPECT_EQ(wiasWritePropGuid(context_, WIA_IPA_FORMAT, WiaImgFmt_TIFF), S_OK);
    BSTR extension = SysAllocString(u"tif");
    EXPECT_EQ(wiasWritePropStr(context_, WIA_IPA_FILENAME_EXTENSION, extension), S_OK);
    // The string is freed before it is read back, so the store must have made its own copy.
    SysFreeString(extension);

    LONG tymed = 0;
    EXPECT_EQ(wiasReadPropLong(context_, WIA_IPA_TYMED, &tymed, nullptr, TRUE), S_OK);
    EXPECT_EQ(tymed, TYMED_CALLBACK);
    GUID format{};
    GUID oldFormat{};
    // Before any application write the old value equals the current one. A driver's own write does
    // not leave a previous value behind.
    EXPECT_EQ(wiasReadPropGuid(context_, WIA_IPA_FORMAT, &format, &oldFormat, TRUE), S_OK);
    EXPECT_TRUE(format == WiaImgFmt_TIFF);
    EXPECT_TRUE(oldFormat == WiaImgFmt_TIFF) << "no application write yet";
    BSTR text = nullptr;
    EXPECT_EQ(wiasReadPropStr(context_, WIA_IPA_FILENAME_EXTENSION, &text, nullptr, TRUE), S_OK);
    EXPECT_EQ(std::u16string(text), u"tif");
    SysFreeString(text);

    // Missing, wrong type, undeclared.
    EXPECT_EQ(wiasReadPropLong(context_, WIA_IPA_DEPTH, &tymed, nullptr, TRUE), E_INVALIDARG)
        << "declared but never written";
    // The last argument says whether the property must exist. With FALSE a missing one gives
    // S_FALSE and a zeroed output, and with TRUE the same request is an error.
    EXPECT_EQ(wiasReadPropLong(context_, 9999, &tymed, nullptr, FALSE), S_FALSE);
    EXPECT_EQ(tymed, 0);
    EXPECT_EQ(wiasReadPropLong(context_, 9999, &tymed, nullptr, TRUE), E_INVALIDARG);
    // The property exists but holds a GUID: a read of the wrong type is refused rather than
    // converted.
    EXPECT_EQ(wiasReadPropLong(context_, WIA_IPA_FORMAT, &tymed, nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(wiasReadPropGuid(context_, 9999, &format, nullptr, FALSE), S_FALSE);
    EXPECT_TRUE(format == GUID_NULL);
    EXPECT_EQ(wiasWritePropLong(context_, 9999, 1), E_INVALIDARG) << "only declared properties";
}

TEST_F(PropertyTest, OldValueIsTheOneBeforeTheApplicationsWrite) {
    wiasWritePropLong(context_, WIA_IPA_TYMED, TYMED_FILE);
    auto item = wiaservc::ItemContext::find(context_);
    PROPVARIANT value{};
    value.vt = VT_I4;
    value.lVal = TYMED_CALLBACK;
    // Only a write made this way keeps the previous value. TYMED_FILE from the driver's write
    // becomes the old value, and TYMED_CALLBACK the current one.
    ASSERT_EQ(item->properties().writeByApplication(WIA_IPA_TYMED, value), S_OK);
    LONG now = 0;
    LONG old = 0;
    EXPECT_EQ(wiasReadPropLong(context_, WIA_IPA_TYMED, &now, &old, TRUE), S_OK);
    EXPECT_EQ(now, TYMED_CALLBACK);
    EXPECT_EQ(old, TYMED_FILE);
    // Puts TYMED_FILE back as the current value, which undoes the application's write.
    ASSERT_EQ(item->properties().restoreOld(WIA_IPA_TYMED), S_OK);
    EXPECT_EQ(wiasReadPropLong(context_, WIA_IPA_TYMED, &now, nullptr, TRUE), S_OK);
    EXPECT_EQ(now, TYMED_FILE);
}

TEST_F(PropertyTest, WriteMultipleCopiesVectorsAndStrings) {
    BYTE thumbnail[] = {1, 2, 3, 4, 5};
    // 2026 does not fit in one byte, so reading it back also shows that the elements are kept as
    // 16-bit words.
    WORD time[8] = {2026, 12, 2, 15, 4, 5, 6, 7};
    PROPVARIANT values[3] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    // A vector is given as an element count and a pointer, not as a size in bytes.
    values[0].caub = {5, thumbnail};
    values[1].vt = VT_VECTOR | VT_UI2;
    values[1].caui = {8, time};
    values[2].vt = VT_BSTR;
    values[2].bstrVal = nullptr;  // an empty string
    PROPSPEC specs[3] = {spec(WIA_IPC_THUMBNAIL), spec(WIA_IPA_ITEM_TIME),
                         spec(WIA_IPA_FILENAME_EXTENSION)};
    ASSERT_EQ(wiasWriteMultiple(context_, 3, specs, values), S_OK);
    thumbnail[0] = 99;  // the store holds its own copy

    auto item = wiaservc::ItemContext::find(context_);
    PROPVARIANT read{};
    ASSERT_EQ(item->properties().read(WIA_IPC_THUMBNAIL, &read, nullptr), S_OK);
    ASSERT_EQ(read.vt, VT_VECTOR | VT_UI1);
    ASSERT_EQ(read.caub.cElems, 5u);
    EXPECT_EQ(read.caub.pElems[0], 1);
    EXPECT_EQ(read.caub.pElems[4], 5);
    // The value read is a copy owned by the caller. It must be cleared before read is used again,
    // or TearDown reports its memory as leaked.
    PropVariantClear(&read);
    ASSERT_EQ(item->properties().read(WIA_IPA_ITEM_TIME, &read, nullptr), S_OK);
    ASSERT_EQ(read.caui.cElems, 8u);
    EXPECT_EQ(read.caui.pElems[0], 2026);
    PropVariantClear(&read);
    // A null BSTR is the empty string and reads back as null. The dummy start value shows that the
    // output was really written.
    BSTR text = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(wiasReadPropStr(context_, WIA_IPA_FILENAME_EXTENSION, &text, nullptr, TRUE), S_OK);
    EXPECT_EQ(text, nullptr);

    PROPSPEC undeclared = spec(777);
    EXPECT_EQ(wiasWriteMultiple(context_, 1, &undeclared, values), E_INVALIDARG);
}

TEST_F(PropertyTest, AttributesAreHandedOutInTheirListedForms) {
    wiasWritePropLong(context_, WIA_IPA_TYMED, TYMED_FILE);
    wiasWritePropGuid(context_, WIA_IPA_FORMAT, WiaImgFmt_JPEG);
    wiasWritePropLong(context_, WIA_IPA_DEPTH, 24);
    static LONG media[] = {TYMED_FILE, TYMED_CALLBACK};
    static GUID formats[] = {WiaImgFmt_JPEG, WiaImgFmt_BMP};
    WIA_PROPERTY_INFO infos[3] = {};
    infos[0].lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    infos[0].vt = VT_I4;
    // A list consists of the number of values, the nominal value and the values themselves.
    infos[0].ValidVal.List = {2, TYMED_FILE, reinterpret_cast<BYTE*>(media)};
    infos[1].lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    infos[1].vt = VT_CLSID;
    infos[1].ValidVal.ListGuid = {2, WiaImgFmt_JPEG, formats};
    infos[2].lAccessFlags = WIA_PROP_RW | WIA_PROP_RANGE;
    infos[2].vt = VT_I4;
    // The order is minimum, nominal, maximum, step: depths from 1 to 32 in steps of 1, nominally
    // 24.
    infos[2].ValidVal.Range = {1, 24, 32, 1};
    PROPSPEC specs[3] = {spec(WIA_IPA_TYMED), spec(WIA_IPA_FORMAT), spec(WIA_IPA_DEPTH)};
    ASSERT_EQ(wiasSetItemPropAttribs(context_, 3, specs, infos), S_OK);

    ULONG access[3] = {};
    PROPVARIANT valid[3] = {};
    ASSERT_EQ(wiasGetPropertyAttributes(context_, 3, specs, access, valid), S_OK);
    // 0x23 is WIA_PROP_LIST (0x20) combined with WIA_PROP_RW (0x03), the flags set above.
    EXPECT_EQ(access[0], 0x23u);
    ASSERT_EQ(valid[0].vt, VT_VECTOR | VT_I4);
    // The number list comes back flat as count, nominal and then the values. Two media types make
    // four elements: 2, TYMED_FILE, TYMED_FILE, TYMED_CALLBACK.
    ASSERT_EQ(valid[0].cal.cElems, 4u);
    EXPECT_EQ(valid[0].cal.pElems[0], 2) << "count";
    EXPECT_EQ(valid[0].cal.pElems[1], TYMED_FILE) << "nominal";
    EXPECT_EQ(valid[0].cal.pElems[3], TYMED_CALLBACK);
    ASSERT_EQ(valid[1].vt, VT_VECTOR | VT_CLSID);
    // GUID lists have no count element: the nominal format comes first and the values follow, so
    // two formats make three elements and BMP is at index 2.
    ASSERT_EQ(valid[1].cauuid.cElems, 3u);
    EXPECT_TRUE(valid[1].cauuid.pElems[2] == WiaImgFmt_BMP);
    ASSERT_EQ(valid[2].cal.cElems, 4u);
    EXPECT_EQ(valid[2].cal.pElems[2], 32) << "maximum";
    // The caller owns the returned vectors. They are cleared here because valid is used again
    // below.
    for (PROPVARIANT& v : valid) {
        PropVariantClear(&v);
    }

    // Without attributes only the type is known, read-only by default.
    PROPSPEC extensionSpec = spec(WIA_IPA_FILENAME_EXTENSION);
    BSTR text = SysAllocString(u"jpg");
    wiasWritePropStr(context_, WIA_IPA_FILENAME_EXTENSION, text);
    SysFreeString(text);
    ASSERT_EQ(wiasGetPropertyAttributes(context_, 1, &extensionSpec, access, valid), S_OK);
    EXPECT_EQ(valid[0].vt, VT_BSTR);
    EXPECT_EQ(access[0] & WIA_PROP_WRITE, 0u);
    PropVariantClear(&valid[0]);
    PROPSPEC unknown = spec(4242);
    EXPECT_EQ(wiasGetPropertyAttributes(context_, 1, &unknown, access, valid), E_INVALIDARG);
}

#if !defined(NDEBUG)
TEST(WiaServiceDeathTest, NullOutputsStopDebugBuildsLoudly) {
    // The threadsafe style runs the test binary anew for each death check instead of continuing in
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BYTE context[8] = {};
    EXPECT_DEATH(wiasGetDrvItem(context, nullptr), "null output argument");
    EXPECT_DEATH(wiasReadPropLong(context, WIA_IPA_TYMED, nullptr, nullptr, TRUE),
                 "null output argument");
}
#else
TEST(WiaService, NullOutputsAreRefusedInRelease) {
    BYTE context[8] = {};
    // The context was never opened either, so E_POINTER instead of E_INVALIDARG shows that the
    // output pointer is checked before the context is looked up.
    EXPECT_EQ(wiasGetDrvItem(context, nullptr), E_POINTER);
    EXPECT_EQ(wiasReadPropLong(context, WIA_IPA_TYMED, nullptr, nullptr, TRUE), E_POINTER);
}
#endif

// ---- transfer geometry

class ImageInformationTest : public PropertyTest {
protected:
    void SetUp() override {
        PropertyTest::SetUp();
        // This second declaration adds to the six properties of the base fixture: geometry() also
        // writes WIA_IPA_DEPTH, which was declared there. The names themselves play no part in
        // these tests.
        PROPID ids[] = {WIA_IPA_PIXELS_PER_LINE, WIA_IPA_NUMBER_OF_LINES, WIA_IPA_BYTES_PER_LINE,
                        WIA_IPA_ITEM_SIZE};
        LPOLESTR names[] = {const_cast<LPOLESTR>(u"a"), const_cast<LPOLESTR>(u"b"),
                            const_cast<LPOLESTR>(u"c"), const_cast<LPOLESTR>(u"d")};
        ASSERT_EQ(wiasSetItemPropNames(context_, 4, ids, names), S_OK);
    }
    // The depth is fixed at 24 bits, so a pixel takes three bytes. Zero for bytesPerLine leaves
    // the row width to be worked out from the pixel width.
    void geometry(LONG width, LONG lines, LONG bytesPerLine, LONG itemSize) {
        wiasWritePropLong(context_, WIA_IPA_PIXELS_PER_LINE, width);
        wiasWritePropLong(context_, WIA_IPA_NUMBER_OF_LINES, lines);
        wiasWritePropLong(context_, WIA_IPA_DEPTH, 24);
        wiasWritePropLong(context_, WIA_IPA_BYTES_PER_LINE, bytesPerLine);
        wiasWritePropLong(context_, WIA_IPA_ITEM_SIZE, itemSize);
    }
    // The buffer is borrowed and must outlive the returned structure. A null buffer with size zero
    // asks for the sizes alone.
    MINIDRV_TRANSFER_CONTEXT transfer(const GUID& format, BYTE* buffer, LONG size) {
        MINIDRV_TRANSFER_CONTEXT t{};
        t.lSize = sizeof t;
        t.guidFormatID = format;
        t.tymed = TYMED_FILE;
        t.pTransferBuffer = buffer;
        t.lBufferSize = size;
        return t;
    }
    // Reads a little-endian value whatever the host's byte order. The top byte is made unsigned
    // before the shift, since a value of 128 or more would otherwise reach the sign bit of an int.
    static std::uint32_t at32(const BYTE* p) {
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
};

TEST_F(ImageInformationTest, BitmapFileGetsBothHeaders) {
    geometry(4, 2, 12, 0);
    // 54 header bytes (14 for the file header, 40 for the info header) and 24 for two rows of four
    // 3-byte pixels. The 0xCC filling makes any stray write visible.
    std::vector<BYTE> buffer(54 + 24, 0xCC);
    auto t = transfer(WiaImgFmt_BMP, buffer.data(), static_cast<LONG>(buffer.size()));
    ASSERT_EQ(wiasGetImageInformation(context_, 0, &t), S_OK);
    EXPECT_EQ(t.lHeaderSize, 54);
    EXPECT_EQ(t.lWidthInPixels, 4);
    EXPECT_EQ(t.lLines, 2);
    EXPECT_EQ(t.lDepth, 24);
    EXPECT_EQ(t.cbWidthInBytes, 12);
    EXPECT_EQ(t.lImageSize, 24);
    // The item size was stored as 0, so the 78 is computed as 54 + 24.
    EXPECT_EQ(t.lItemSize, 78);
    EXPECT_EQ(buffer[0], 'B');
    EXPECT_EQ(buffer[1], 'M');
    // In a bitmap file, offset 2 holds the file size and offset 10 the start of the pixels. The
    // info header begins at 14 with its own size, followed by width and height.
    EXPECT_EQ(at32(&buffer[2]), 78u);
    EXPECT_EQ(at32(&buffer[10]), 54u);
    EXPECT_EQ(at32(&buffer[14]), 40u);
    EXPECT_EQ(at32(&buffer[18]), 4u);
    EXPECT_EQ(at32(&buffer[22]), 2u) << "positive height: bottom-up";
    EXPECT_EQ(buffer[28], 24);
    EXPECT_EQ(at32(&buffer[34]), 24u);
    EXPECT_EQ(buffer[54], 0xCC) << "nothing written past the header";

    // The header and bottom-up rows make a file a picture reader accepts.
    const BYTE rows[2][12] = {{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255},
                              {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}};
    // Pixels are stored blue, green, red, so the first row is red and the second blue. With a
    // positive height the first stored row is the bottom one.
    std::memcpy(&buffer[54], rows, sizeof rows);
    const std::string path =
        ::testing::TempDir() + "/wiaservc_header_" + std::to_string(getpid()) + ".bmp";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the converter opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer.data()), static_cast<long>(buffer.size()));
    // Asks for the size and for the pixels at the top left and just below it. Should the converter
    // be missing, answer stays empty and the comparison fails.
    const std::string command = "convert-im6.q16 " + path + " -format '%w %h %[pixel:p{0,0}] " +
                                "%[pixel:p{0,1}]' info: 2>/dev/null";
    std::string answer;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) {
            answer = line;
        }
        pclose(pipe);
    }
    // Removed before the comparison, so the file is gone whether or not the test passes.
    std::remove(path.c_str());
    EXPECT_EQ(answer, "4 2 srgb(0,0,255) srgb(255,0,0)")
        << "top row blue (stored last), bottom row red";
}

TEST_F(ImageInformationTest, HeadersByFormat) {
    struct Case {
        const char* what;
        const GUID* format;
        LONG header;
        LONG itemSize;
    } cases[] = {
        {"memory bitmap", &WiaImgFmt_MEMORYBMP, 40, 40 + 2 * 12},
        {"JPEG", &WiaImgFmt_JPEG, 0, 5000},
        {"TIFF", &WiaImgFmt_TIFF, 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            // Each case stores an item size of 5000. The pass-through formats keep it, while the
            // memory bitmap replaces it with 40 + 2 * 12 = 64.
            geometry(4, 2, 12, 5000);
            std::vector<BYTE> buffer(64, 0xCC);
            auto t = transfer(*c.format, buffer.data(), 64);
            ASSERT_EQ(wiasGetImageInformation(context_, 0, &t), S_OK);
            EXPECT_EQ(t.lHeaderSize, c.header);
            EXPECT_EQ(t.lItemSize, c.itemSize);
            if (c.header == 40) {
                EXPECT_EQ(at32(&buffer[0]), 40u);
                // Without a file header the info header starts at offset 0, which puts the height
                // at offset 8 instead of 22.
                EXPECT_EQ(at32(&buffer[8]), 2u) << "positive height";
                EXPECT_EQ(buffer[40], 0xCC);
            } else {
                EXPECT_EQ(buffer[0], 0xCC) << "no header for pass-through formats";
            }
        }();
    }
}

TEST_F(ImageInformationTest, RefusesWhatDoesNotFit) {
    geometry(4, 2, 0, 0);
    std::vector<BYTE> small(20, 0xCC);
    // Twenty bytes cannot hold the 54-byte header. The call must fail without writing any part of
    // it, yet the computed row width is still reported.
    auto t = transfer(WiaImgFmt_BMP, small.data(), 20);
    EXPECT_EQ(wiasGetImageInformation(context_, 0, &t), E_INVALIDARG) << "header overruns";
    EXPECT_EQ(small[19], 0xCC);
    EXPECT_EQ(t.cbWidthInBytes, 12) << "rows rounded to four bytes without an item width";
    geometry(5, 2, 0, 0);
    t = transfer(WiaImgFmt_BMP, nullptr, 0);
    EXPECT_EQ(wiasGetImageInformation(context_, 0, &t), S_OK) << "sizes only";
    // Five pixels take 15 bytes, rounded up to 16. The four-pixel rows above needed no padding,
    // since 4 * 3 = 12 is already a multiple of four.
    EXPECT_EQ(t.cbWidthInBytes, 16);
    // These dimensions multiply far beyond what a LONG can hold, so the call has to refuse them
    // instead of returning a wrapped size.
    geometry(0x7FFFFFFF, 0x7FFFFFFF, 0, 0);
    EXPECT_EQ(wiasGetImageInformation(context_, 0, &t), E_INVALIDARG) << "too large";
    EXPECT_EQ(wiasGetImageInformation(context_, 0, nullptr), E_INVALIDARG);
    wiasWritePropLong(context_, WIA_IPA_TYMED, TYMED_CALLBACK);
    wiasWritePropGuid(context_, WIA_IPA_FORMAT, WiaImgFmt_MEMORYBMP);
    // Restores a small geometry, because the oversized one from above would make the next call
    // fail as well.
    geometry(4, 2, 12, 0);
    t = transfer(GUID_NULL, nullptr, 0);
    // With WIAS_INIT_CONTEXT the format and the medium are filled in from the item's properties.
    // transfer() had set TYMED_FILE, so the TYMED_CALLBACK found below must come from the item.
    EXPECT_EQ(wiasGetImageInformation(context_, WIAS_INIT_CONTEXT, &t), S_OK);
    EXPECT_TRUE(t.guidFormatID == WiaImgFmt_MEMORYBMP) << "taken from the item";
    EXPECT_EQ(t.tymed, TYMED_CALLBACK);
}

}  // namespace
