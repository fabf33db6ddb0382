// Every function of the per-call service binding, without its library and
// against a library that lacks it. (The binding has no state, so it is
// tested here on its own; the module's use of it is in ServiceBindingTest.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <functional>
#include <string>

#include "front/WiaServiceBinding.h"
#include "platform/wiaservc/ItemContext.h"

namespace {

using B = WiaServiceBinding;

// One row of the table that the first two tests walk. The arguments are bound inside call, so a
// loop can run functions of different signatures alike and compare just the HRESULT.
struct Binding {
    const char* name;
    bool inStandIn;  // exported by the stand-in library
    std::function<HRESULT()> call;
};

std::vector<Binding> allBindings() {
    // Arguments that any service function would refuse; the binding must not
    // get as far as calling one.
    static BYTE context[8];
    static LONG value;
    static GUID guid;
    static BSTR text;
    static PROPSPEC spec;
    static PROPVARIANT variant;
    static ULONG flags;
    static IWiaDrvItem* item;
    static WIA_PROPERTY_INFO info;
    static PROPID id;
    static LPOLESTR name;
    static MINIDRV_TRANSFER_CONTEXT transfer;
    return {
        {"wiasCreateDrvItem", false,
         [] { return B::wiasCreateDrvItem(0, nullptr, nullptr, nullptr, 8, nullptr, &item); }},
        {"wiasGetDrvItem", true, [] { return B::wiasGetDrvItem(context, &item); }},
        {"wiasGetImageInformation", false,
         [] { return B::wiasGetImageInformation(context, 0, &transfer); }},
        {"wiasReadPropGuid", true,
         [] { return B::wiasReadPropGuid(context, 4105, &guid, nullptr, FALSE); }},
        {"wiasReadPropLong", true,
         [] { return B::wiasReadPropLong(context, 4108, &value, nullptr, TRUE); }},
        {"wiasReadPropStr", false,
         [] { return B::wiasReadPropStr(context, 4120, &text, nullptr, TRUE); }},
        {"wiasSetItemPropAttribs", false,
         [] { return B::wiasSetItemPropAttribs(context, 1, &spec, &info); }},
        {"wiasSetItemPropNames", false,
         [] { return B::wiasSetItemPropNames(context, 1, &id, &name); }},
        {"wiasWritePropLong", false, [] { return B::wiasWritePropLong(context, 4108, 2); }},
        {"wiasWritePropGuid", false, [] { return B::wiasWritePropGuid(context, 4106, GUID{}); }},
        {"wiasWriteMultiple", false,
         [] { return B::wiasWriteMultiple(context, 1, &spec, &variant); }},
        {"wiasWritePropStr", false, [] { return B::wiasWritePropStr(context, 4123, nullptr); }},
        {"wiasGetPropertyAttributes", false,
         [] { return B::wiasGetPropertyAttributes(context, 1, &spec, &flags, &variant); }},
    };
}

// Points QV_SYSTEM_DIRECTORY at a directory for the length of a scope. The destructor unsets the
// variable instead of restoring an earlier value, so two of these must not overlap: the end of the
// inner one would leave the outer one without its setting.
class SystemDirectory {
public:
    explicit SystemDirectory(const std::string& directory) {
        setenv("QV_SYSTEM_DIRECTORY", directory.c_str(), 1);
    }
    ~SystemDirectory() { unsetenv("QV_SYSTEM_DIRECTORY"); }
};

TEST(WiaServiceBindingTest, EveryFunctionFailsWithoutTheLibrary) {
    SystemDirectory missing(::testing::TempDir() + "/no-system-here");
    const auto bindings = allBindings();
    // The fixed count catches a row that drops out of the table, which the loop alone would pass
    // over in silence.
    ASSERT_EQ(bindings.size(), 13u);
    for (const Binding& binding : bindings) {
        EXPECT_EQ(binding.call(), E_FAIL) << binding.name;
    }
}

TEST(WiaServiceBindingTest, AMissingExportFailsAndThePresentOnesPassTheirResult) {
    SystemDirectory standIn(QV_FAKE_SYSTEM_DIRECTORY);
    const std::string library = std::string(QV_FAKE_SYSTEM_DIRECTORY) + "/wiaservc.dll";
    for (const Binding& binding : allBindings()) {
        EXPECT_EQ(binding.call(), binding.inStandIn ? S_FALSE : E_FAIL) << binding.name;
        // RTLD_NOLOAD gives a handle just when the library is already in the process and does not
        // load it, so nullptr here shows that the call before it gave back its load.
        EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << binding.name << ": the library stays loaded after the call";
    }
}

// Every binding against the real service library, which this program keeps
// loaded (as the host does), so that each per-call load shares its items:
// distinct values in every argument show each one arrives where it belongs.
TEST(WiaServiceBindingTest, EveryFunctionPassesItsArgumentsInOrder) {
    const std::string library = QV_SERVICE_LIBRARY;
    SystemDirectory system(library.substr(0, library.rfind('/')));
    IWiaMiniDrv* const driver = reinterpret_cast<IWiaMiniDrv*>(0x1000);  // never called
    BSTR name = SysAllocString(u"Picture7");
    BSTR fullName = SysAllocString(u"Root\\Picture7");
    BYTE* specContext = nullptr;
    IWiaDrvItem* item = nullptr;
    // Creation is asserted, not just expected, because the rest of the test dereferences item. The
    // item is then asked for its flags, context address and both names, which shows where those
    // arguments went.
    ASSERT_EQ(B::wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile, name, fullName, driver, 8,
                                   &specContext, &item),
              S_OK);
    ASSERT_NE(item, nullptr);
    LONG flags = 0;
    EXPECT_EQ(item->GetItemFlags(&flags), S_OK);
    EXPECT_EQ(flags, WiaItemTypeImage | WiaItemTypeFile);
    BYTE* kept = nullptr;
    EXPECT_EQ(item->GetDeviceSpecContext(&kept), S_OK);
    EXPECT_EQ(kept, specContext);
    BSTR text = nullptr;
    EXPECT_EQ(item->GetItemName(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Picture7");
    SysFreeString(text);
    EXPECT_EQ(item->GetFullItemName(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Root\\Picture7");
    SysFreeString(text);

    BYTE* context = wiaservc::ItemContext::open(item);
    IWiaDrvItem* found = nullptr;
    EXPECT_EQ(B::wiasGetDrvItem(context, &found), S_OK);
    EXPECT_EQ(found, item);

    PROPID ids[] = {WIA_IPA_TYMED,           WIA_IPA_FORMAT,          WIA_IPA_ICM_PROFILE_NAME,
                    WIA_IPA_PIXELS_PER_LINE, WIA_IPA_NUMBER_OF_LINES, WIA_IPA_DEPTH};
    LPOLESTR names[] = {
        const_cast<LPOLESTR>(u"Media Type"),         const_cast<LPOLESTR>(u"Format"),
        const_cast<LPOLESTR>(u"Color Profile Name"), const_cast<LPOLESTR>(u"Pixels Per Line"),
        const_cast<LPOLESTR>(u"Number of Lines"),    const_cast<LPOLESTR>(u"Depth")};
    EXPECT_EQ(B::wiasSetItemPropNames(context, 6, ids, names), S_OK);

    EXPECT_EQ(B::wiasWritePropLong(context, WIA_IPA_TYMED, TYMED_CALLBACK), S_OK);
    LONG value = 0;
    LONG old = 0;
    // Both results start at 0, so the call must have filled in both. After a single write the old
    // value is expected to equal the current one.
    EXPECT_EQ(B::wiasReadPropLong(context, WIA_IPA_TYMED, &value, &old, TRUE), S_OK);
    EXPECT_EQ(value, TYMED_CALLBACK);
    EXPECT_EQ(old, TYMED_CALLBACK);
    // The same unknown id with the last argument FALSE and then TRUE gives S_FALSE and
    // E_INVALIDARG, which shows that the flag arrives.
    EXPECT_EQ(B::wiasReadPropLong(context, 9999, &value, nullptr, FALSE), S_FALSE)
        << "need not exist";
    EXPECT_EQ(B::wiasReadPropLong(context, 9999, &value, nullptr, TRUE), E_INVALIDARG)
        << "must exist";

    EXPECT_EQ(B::wiasWritePropGuid(context, WIA_IPA_FORMAT, WiaImgFmt_MEMORYBMP), S_OK);
    GUID format{};
    GUID oldFormat{};
    EXPECT_EQ(B::wiasReadPropGuid(context, WIA_IPA_FORMAT, &format, &oldFormat, TRUE), S_OK);
    EXPECT_TRUE(format == WiaImgFmt_MEMORYBMP);
    EXPECT_TRUE(oldFormat == WiaImgFmt_MEMORYBMP);

    BSTR profile = SysAllocString(u"sRGB Color Space Profile.icm");
    EXPECT_EQ(B::wiasWritePropStr(context, WIA_IPA_ICM_PROFILE_NAME, profile), S_OK);
    // Freed before the read, so the text read back cannot depend on the caller's string staying
    // alive.
    SysFreeString(profile);
    BSTR read = nullptr;
    BSTR readOld = nullptr;
    EXPECT_EQ(B::wiasReadPropStr(context, WIA_IPA_ICM_PROFILE_NAME, &read, &readOld, TRUE), S_OK);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::u16string(read), u"sRGB Color Space Profile.icm");
    SysFreeString(read);
    SysFreeString(readOld);

    PROPSPEC geometry[3] = {{PRSPEC_PROPID, {WIA_IPA_PIXELS_PER_LINE}},
                            {PRSPEC_PROPID, {WIA_IPA_NUMBER_OF_LINES}},
                            {PRSPEC_PROPID, {WIA_IPA_DEPTH}}};
    PROPVARIANT sizes[3] = {};
    const LONG geometryValues[3] = {5, 3, 24};
    for (int i = 0; i < 3; ++i) {
        sizes[i].vt = VT_I4;
        sizes[i].lVal = geometryValues[i];
    }
    EXPECT_EQ(B::wiasWriteMultiple(context, 3, geometry, sizes), S_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(B::wiasReadPropLong(context, geometry[i].propid, &value, nullptr, TRUE), S_OK);
        EXPECT_EQ(value, geometryValues[i]) << geometry[i].propid;
    }

    static LONG media[] = {TYMED_FILE, TYMED_CALLBACK};
    WIA_PROPERTY_INFO info{};
    info.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    info.vt = VT_I4;
    info.ValidVal.List = {2, TYMED_CALLBACK, reinterpret_cast<BYTE*>(media)};
    PROPSPEC tymed = {PRSPEC_PROPID, {WIA_IPA_TYMED}};
    EXPECT_EQ(B::wiasSetItemPropAttribs(context, 1, &tymed, &info), S_OK);
    ULONG access = 0;
    PROPVARIANT valid{};
    EXPECT_EQ(B::wiasGetPropertyAttributes(context, 1, &tymed, &access, &valid), S_OK);
    EXPECT_EQ(access, WIA_PROP_RW | WIA_PROP_LIST);
    ASSERT_EQ(valid.vt, VT_VECTOR | VT_I4);
    // The valid values come back as one flat vector with the count and the nominal value in front:
    // 2, TYMED_CALLBACK, TYMED_FILE, TYMED_CALLBACK. That makes 4 elements for a list of two.
    ASSERT_EQ(valid.cal.cElems, 4u);
    EXPECT_EQ(valid.cal.pElems[1], TYMED_CALLBACK) << "nominal";
    EXPECT_EQ(valid.cal.pElems[2], TYMED_FILE);
    PropVariantClear(&valid);

    MINIDRV_TRANSFER_CONTEXT transfer{};
    transfer.lSize = sizeof transfer;
    // The format, the media type and the 5 by 3 pixels at depth 24 expected below are the
    // properties written earlier in this test, so changing those writes changes what must be
    // expected here.
    EXPECT_EQ(B::wiasGetImageInformation(context, WIAS_INIT_CONTEXT, &transfer), S_OK);
    EXPECT_TRUE(transfer.guidFormatID == WiaImgFmt_MEMORYBMP) << "the flags reached it";
    EXPECT_EQ(transfer.tymed, TYMED_CALLBACK);
    EXPECT_EQ(transfer.lWidthInPixels, 5);
    EXPECT_EQ(transfer.lLines, 3);
    EXPECT_EQ(transfer.lDepth, 24);
    EXPECT_EQ(transfer.lHeaderSize, 40);

    // The context was opened on the item, so it is closed before the item is released.
    wiaservc::ItemContext::close(context);
    item->Release();
    SysFreeString(name);
    SysFreeString(fullName);
}

// A directory of exactly length characters holding a link to the service library.
std::string directoryOfLength(size_t length) {
    // The process id keeps runs side by side out of each other's way. This start must be at least
    // two characters shorter than length for the result to be exact; the caller asserts the size.
    std::string path = ::testing::TempDir() + "/binding-" + std::to_string(getpid());
    mkdir(path.c_str(), 0700);
    while (path.size() < length) {
        // Each round adds a slash and a segment. With 42 left, a segment of 40 would leave 1,
        // enough for a bare slash, so it takes 39 and leaves 2. With 41 or fewer left, the segment
        // takes all but the slash and the loop ends.
        const size_t room = length - path.size();
        // Segments of up to 40 characters; never leave room for "/" alone.
        const size_t segment = room <= 41 ? room - 1 : std::min<size_t>(40, room - 3);
        path.push_back('/');
        path.append(segment, 'd');
        mkdir(path.c_str(), 0700);
    }
    symlink(QV_SERVICE_LIBRARY, (path + "/wiaservc.dll").c_str());
    return path;
}

TEST(WiaServiceBindingTest, TheLibraryPathMustFitTheDriversBuffer) {
    // 246 characters + "\wiaservc.dll" + the terminator make 260: the most that fits.
    const std::string fits = directoryOfLength(246);
    // One character more makes 247 + 13 + 1 = 261, over the limit by one.
    const std::string tooLong = directoryOfLength(247);
    ASSERT_EQ(fits.size(), 246u);
    ASSERT_EQ(tooLong.size(), 247u);
    BYTE notAContext[8] = {};
    IWiaDrvItem* item = nullptr;
    {
        SystemDirectory directory(fits);
        // A failed load would give E_FAIL, so E_INVALIDARG is the service itself refusing eight
        // zero bytes as a context. The block ends this setting before the next directory is set.
        EXPECT_EQ(B::wiasGetDrvItem(notAContext, &item), E_INVALIDARG) << "reached the service";
    }
    {
        SystemDirectory directory(tooLong);
        EXPECT_EQ(B::wiasGetDrvItem(notAContext, &item), E_FAIL);
    }
    for (const std::string& directory : {fits, tooLong}) {
        unlink((directory + "/wiaservc.dll").c_str());
    }
}

}  // namespace
