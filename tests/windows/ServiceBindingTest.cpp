// The driver reaches the WIA service functions in wiaservc.dll of the
// system directory, loaded per call: the copy this program imports is that
// one, so the driver reads and writes the very contexts made here.
#include <gtest/gtest.h>

#include <string>

#include "front/DriverClass.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/windows/DriverModule.h"

namespace windowstest {
namespace {

class ServiceBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Held<IClassFactory> factory;
        ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IClassFactory, factory.out()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IStiUSD, device_.out()), S_OK);
        ASSERT_EQ(device_->QueryInterface(IID_IWiaMiniDrv, miniDriver_.out()), S_OK);
    }
    void TearDown() override {
        for (BYTE* context : contexts_) {
            wiaservc::ItemContext::close(context);
        }
    }
    // A picture item's context, as the service makes it for the driver.
    BYTE* pictureContext() {
        BSTR name = SysAllocString(L"IMG00001");
        BSTR fullName = SysAllocString(L"Root\\IMG00001");
        IWiaDrvItem* item = nullptr;
        BYTE* specific = nullptr;
        EXPECT_EQ(wiasCreateDrvItem(WiaItemTypeFile | WiaItemTypeImage, name, fullName,
                                    miniDriver_.get(), 8, &specific, &item),
                  S_OK);
        SysFreeString(name);
        SysFreeString(fullName);
        BYTE* context = wiaservc::ItemContext::open(item);
        contexts_.push_back(context);
        return context;
    }
    void setPreferredFormat(BYTE* context, const GUID& format) {
        PROPID id = WIA_IPA_PREFERRED_FORMAT;
        LPOLESTR name = const_cast<LPOLESTR>(L"Preferred Format");
        ASSERT_EQ(wiasSetItemPropNames(context, 1, &id, &name), S_OK);
        ASSERT_EQ(wiasWritePropGuid(context, id, format), S_OK);
    }

    DriverModule module_;
    Held<IStiUSD> device_;
    Held<IWiaMiniDrv> miniDriver_;
    std::vector<BYTE*> contexts_;
};

TEST_F(ServiceBindingTest, TheLibraryIsTheOneInTheSystemDirectory) {
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    char loaded[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("wiaservc.dll"), loaded, MAX_PATH), 0u);
    EXPECT_STRCASEEQ(loaded, (std::string(system) + "\\wiaservc.dll").c_str());
}

TEST_F(ServiceBindingTest, FormatListFollowsThePreferredFormatReadThroughTheService) {
    struct Case {
        const GUID* preferred;
        LONG count;
        const GUID* first;
        const GUID* last;
    } cases[] = {
        {&WiaImgFmt_TIFF, 4, &WiaImgFmt_TIFF, &WiaImgFmt_BMP},
        {&WiaImgFmt_JPEG, 4, &WiaImgFmt_JPEG, &WiaImgFmt_MEMORYBMP},
        {&WiaImgFmt_EXIF, 2, &WiaImgFmt_UNDEFINED, &WiaImgFmt_UNDEFINED},
    };
    for (const Case& c : cases) {
        BYTE* context = pictureContext();
        setPreferredFormat(context, *c.preferred);
        LONG count = 0;
        LONG error = 5;
        WIA_FORMAT_INFO* formats = nullptr;
        ASSERT_EQ(miniDriver_->drvGetWiaFormatInfo(context, 0, &count, &formats, &error), S_OK);
        ASSERT_EQ(count, c.count);
        EXPECT_TRUE(IsEqualGUID(formats[0].guidFormatID, *c.first));
        EXPECT_EQ(formats[0].lTymed, TYMED_FILE);
        EXPECT_TRUE(IsEqualGUID(formats[count - 1].guidFormatID, *c.last));
        EXPECT_EQ(error, 0);
    }
}

TEST_F(ServiceBindingTest, ItemsAreFoundThroughTheServiceBeforeAnyCameraIsNeeded) {
    BYTE* picture = pictureContext();
    LONG error = 5;
    // The item is found, its flags read: a picture item goes to the camera,
    // and there is none.
    EXPECT_EQ(miniDriver_->drvInitItemProperties(picture, 0, &error), E_FAIL);
    MINIDRV_TRANSFER_CONTEXT transfer = {};
    transfer.lSize = 0;
    EXPECT_EQ(miniDriver_->drvAcquireItemData(picture, 0, &transfer, &error), E_INVALIDARG);
    // A context that maps to no item is refused by the service itself, and
    // its result comes back unchanged.
    BYTE* empty = wiaservc::ItemContext::open(nullptr);
    contexts_.push_back(empty);
    IWiaDrvItem* none = nullptr;
    const HRESULT refusal = wiasGetDrvItem(empty, &none);
    ASSERT_TRUE(FAILED(refusal));
    EXPECT_EQ(miniDriver_->drvInitItemProperties(empty, 0, &error), refusal);
    EXPECT_EQ(miniDriver_->drvAcquireItemData(empty, 0, &transfer, &error), refusal);
}

}  // namespace
}  // namespace windowstest
