// The per-call binding to wiaservc.dll, seen through the loaded module: a
// missing library, a missing export, results passed through, and a library
// that is loaded for each call and unloaded after it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/front/ModuleFixture.h"

namespace fronttest {
namespace {

// Points the system directory elsewhere for the test's lifetime.
class SystemDirectory {
public:
    explicit SystemDirectory(const std::string& directory) {
        setenv("QV_SYSTEM_DIRECTORY", directory.c_str(), 1);
    }
    ~SystemDirectory() { unsetenv("QV_SYSTEM_DIRECTORY"); }
};

class ServiceBindingTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        createDevice();
    }
    LONG error_ = 0;
};

const std::string kFakeLibrary = std::string(QV_FAKE_SYSTEM_DIRECTORY) + "/wiaservc.dll";

TEST_F(ServiceBindingTest, MissingLibraryFailsEveryServiceCall) {
    // A real item and context: only the library's absence can make these fail.
    IWiaDrvItem* item = nullptr;
    BSTR name = SysAllocString(u"Picture");
    ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile, name, name, wia_.get(), 8,
                                nullptr, &item),
              S_OK);
    BYTE* context = wiaservc::ItemContext::open(item);
    PROPID id = WIA_IPA_PREFERRED_FORMAT;
    LPOLESTR propertyName = name;
    wiasSetItemPropNames(context, 1, &id, &propertyName);
    wiasWritePropGuid(context, WIA_IPA_PREFERRED_FORMAT, WiaImgFmt_JPEG);
    const PROPSPEC tymed = {PRSPEC_PROPID, {WIA_IPA_TYMED}};
    {
        SystemDirectory empty(::testing::TempDir() + "/no-system-here");
        EXPECT_EQ(wia_->drvInitItemProperties(context, 0, &error_), E_FAIL);
        EXPECT_EQ(wia_->drvValidateItemProperties(context, 0, 1, &tymed, &error_), E_FAIL);
        LONG count = 0;
        WIA_FORMAT_INFO* list = nullptr;
        EXPECT_EQ(wia_->drvGetWiaFormatInfo(context, 0, &count, &list, &error_), S_OK);
        EXPECT_EQ(count, 2) << "an unreadable format counts as none";
    }
    {
        // A directory name too long for the path fails before any load.
        SystemDirectory tooLong("/" + std::string(250, 'd'));
        EXPECT_EQ(wia_->drvInitItemProperties(context, 0, &error_), E_FAIL);
    }
    LONG count = 0;
    WIA_FORMAT_INFO* list = nullptr;
    EXPECT_EQ(wia_->drvGetWiaFormatInfo(context, 0, &count, &list, &error_), S_OK);
    EXPECT_EQ(count, 4) << "found again once the directory is back";
    wiaservc::ItemContext::close(context);
    item->Release();
    SysFreeString(name);
}

TEST_F(ServiceBindingTest, ResultsPassThroughAndEachCallLoadsAndUnloads) {
    ASSERT_EQ(dlopen(kFakeLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    SystemDirectory fake(QV_FAKE_SYSTEM_DIRECTORY);
    // The fake takes the context for the item itself.
    IWiaDrvItem* item = nullptr;
    BSTR name = SysAllocString(u"Picture");
    ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile, name, name, wia_.get(), 8,
                                nullptr, &item),
              S_OK);
    BYTE* context = reinterpret_cast<BYTE*>(item);
    const PROPSPEC tymed = {PRSPEC_PROPID, {WIA_IPA_TYMED}};
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        // wiasGetDrvItem's S_FALSE does not stop it; wiasReadPropLong's S_FALSE
        // becomes the validation's result.
        EXPECT_EQ(wia_->drvValidateItemProperties(context, 0, 1, &tymed, &error_), S_FALSE);
        EXPECT_EQ(dlopen(kFakeLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "unloaded after the call";
    }
    LONG count = 0;
    WIA_FORMAT_INFO* list = nullptr;
    ASSERT_EQ(wia_->drvGetWiaFormatInfo(context, 0, &count, &list, &error_), S_OK);
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(list[0].guidFormatID == WiaImgFmt_TIFF) << "read through the fake";

    // The fake has no wiasReadPropStr: the binding answers E_FAIL.
    const PROPSPEC profile = {PRSPEC_PROPID, {WIA_IPA_ICM_PROFILE_NAME}};
    EXPECT_EQ(wia_->drvValidateItemProperties(context, 0, 1, &profile, &error_), E_FAIL);
    EXPECT_EQ(dlopen(kFakeLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    item->Release();
    SysFreeString(name);
}

TEST_F(ServiceBindingTest, AStringReadsSuccessCodeBecomesTheValidationsResult) {
    SystemDirectory fake(QV_FAKE_STRINGS_SYSTEM_DIRECTORY);
    IWiaDrvItem* item = nullptr;
    BSTR name = SysAllocString(u"Picture");
    ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile, name, name, wia_.get(), 8,
                                nullptr, &item),
              S_OK);
    // The fake reads the standard profile's name with S_FALSE: a success the
    // validation hands back as its own.
    const PROPSPEC profile = {PRSPEC_PROPID, {WIA_IPA_ICM_PROFILE_NAME}};
    EXPECT_EQ(
        wia_->drvValidateItemProperties(reinterpret_cast<BYTE*>(item), 0, 1, &profile, &error_),
        S_FALSE);
    item->Release();
    SysFreeString(name);
}

}  // namespace
}  // namespace fronttest
