// The device object: identity, aggregation, validity and the camera holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "host/wiahost/StiDeviceControl.h"
#include "platform/trace/TraceCapture.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "platform/win32/FaultInjection.h"
#include "tests/front/ModuleFixture.h"

namespace fronttest {
namespace {

using testcamera::Slot;
using DeviceObjectTest = ModuleFixture;

// An outer object aggregating the device object, counting what reaches it.
class Outer final : public IUnknown {
public:
    // Answers IUnknown with itself, so the outer object is the identity of the whole. Other
    // interfaces come from the inner object, whose pointers count their references here again.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        ++queries;
        if (riid == IID_IUnknown) {
            *ppvObject = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppvObject);  // the inner's own identity rules
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    // Reaching zero does not delete the object, because the tests keep it on their stack; the
    // count is only there to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    virtual ~Outer() = default;

    // A plain pointer, filled by CreateInstance. It must be set before any interface but IUnknown
    // is asked for, and the test releases it by hand.
    IUnknown* inner = nullptr;  // the device object's non-delegating unknown
    std::atomic<int> queries{0};
    std::atomic<int> references{1};
};

// Drops the reference from create() after Initialize, so afterwards only the device object keeps
// the control alive.
void initializeWithPort(IStiUSD* sti, const char16_t* port) {
    auto* control = wiahost::StiDeviceControl::create(port);
    ASSERT_EQ(sti->Initialize(control, STI_VERSION_REAL, nullptr), S_OK);
    control->Release();
}

TEST_F(DeviceObjectTest, InterfacesShareOneIdentity) {
    createDevice();
    ComPtr<IWiaMiniDrv> wiaAgain;
    ComPtr<IStiUSD> stiFromWia;
    ComPtr<IUnknown> unknownFromSti;
    ComPtr<IUnknown> unknownFromWia;
    ASSERT_EQ(sti_->QueryInterface(IID_IWiaMiniDrv, wiaAgain.out()), S_OK);
    ASSERT_EQ(wia_->QueryInterface(IID_IStiUSD, stiFromWia.out()), S_OK);
    ASSERT_EQ(sti_->QueryInterface(IID_IUnknown, unknownFromSti.out()), S_OK);
    ASSERT_EQ(wia_->QueryInterface(IID_IUnknown, unknownFromWia.out()), S_OK);
    // Asking for an interface from either side must give the very pointers the fixture already
    // holds, not new ones.
    EXPECT_EQ(wiaAgain.get(), wia_.get());
    EXPECT_EQ(stiFromWia.get(), sti_.get());
    EXPECT_EQ(unknownFromSti.get(), unknownFromWia.get());
    // The unknown is the non-delegating one: a table of its own, not IStiUSD's.
    EXPECT_NE(static_cast<void*>(unknownFromSti.get()), static_cast<void*>(sti_.get()));
    EXPECT_NE(static_cast<void*>(unknownFromSti.get()), static_cast<void*>(wia_.get()));

    // Starts out non-null, so the check below proves that a failed query clears the pointer.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(sti_->QueryInterface(IID_IWiaItem, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sti_->QueryInterface(IID_IWiaMiniDrv, nullptr), E_INVALIDARG);
}

TEST_F(DeviceObjectTest, ReferencesAreSharedByAllInterfaces) {
    createDevice();  // one reference through IStiUSD, one through IWiaMiniDrv
    // The two references make the first AddRef return 3. Each call uses the other interface in
    // turn, which works only with one common count, and the last leaves the 2 that the fixture's
    // pointers release.
    EXPECT_EQ(sti_->AddRef(), 3u);
    EXPECT_EQ(wia_->Release(), 2u);
    EXPECT_EQ(wia_->AddRef(), 3u);
    EXPECT_EQ(sti_->Release(), 2u);
}

TEST_F(DeviceObjectTest, AggregatedObjectDelegatesToTheOuterUnknown) {
    Outer outer;
    // An aggregated object has to be requested as IUnknown, since that pointer is the one through
    // which the outer controls the inner object's life.
    ASSERT_EQ(
        factory_->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
        S_OK);
    // If the inner object counted a reference on its outer, the two would keep each other alive.
    EXPECT_EQ(outer.references.load(), 1) << "the inner must not hold the outer";

    // The inner unknown answers for itself...
    IStiUSD* sti = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IStiUSD, reinterpret_cast<void**>(&sti)), S_OK);
    EXPECT_EQ(outer.references.load(), 2) << "the interface's AddRef reaches the outer";

    // ...while its interfaces pass everything to the outer object.
    sti->AddRef();
    EXPECT_EQ(outer.references.load(), 3);
    sti->Release();
    EXPECT_EQ(outer.references.load(), 2);
    IWiaMiniDrv* wia = nullptr;
    // Remembers the count, so the next check shows that a query on the inner's interface reaches
    // the outer exactly once.
    const int queriesBefore = outer.queries.load();
    ASSERT_EQ(sti->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&wia)), S_OK);
    EXPECT_EQ(outer.queries.load(), queriesBefore + 1);
    IUnknown* identity = nullptr;
    // Asked through an inner interface, IUnknown must lead to the outer object, or a client would
    // see two identities.
    ASSERT_EQ(wia->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    wia->Release();
    sti->Release();
    // The pointers sti, wia and identity raised the count from 1 to 4, and their three releases
    // bring it back.
    EXPECT_EQ(outer.references.load(), 1);
    EXPECT_EQ(outer.inner->Release(), 0u);  // the outer's release of the inner ends it
}

TEST_F(DeviceObjectTest, AggregationIsOfferedOnlyForIUnknown) {
    Outer outer;
    void* out = reinterpret_cast<void*>(0x1);
    // IStiUSD is an interface the factory can create, so here the refusal is due to the outer
    // object alone.
    EXPECT_EQ(factory_->CreateInstance(&outer, IID_IStiUSD, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory_->CreateInstance(&outer, IID_IWiaMiniDrv, &out), E_NOINTERFACE)
        << "the interface is checked before the aggregation";
    // Neither refused call may leave a reference on the outer object.
    EXPECT_EQ(outer.references.load(), 1);
}

TEST_F(DeviceObjectTest, ObjectWithoutItsEventIsInvalidAndDestroyed) {
    // Makes the creation of the object's event fail, so that construction ends with an object that
    // is not valid.
    win32::injectFault(win32::Fault::CreateEvent, 1);
    ComPtr<IStiUSD> sti;
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IStiUSD, sti.out()), E_INVALIDARG);
    EXPECT_EQ(sti.get(), nullptr);
    // The factory goes first, so only a leftover device object could still keep the module from
    // unloading.
    factory_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_OK) << "the invalid object was not destroyed";
}

TEST_F(DeviceObjectTest, WithoutCameraEveryForwardedCallFails) {
    createDevice();
    STI_DEVICE_STATUS status{};
    status.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
    // Asking for the status succeeds without a camera and reports the device as not online.
    EXPECT_EQ(sti_->GetStatus(&status), S_OK);
    EXPECT_EQ(status.dwOnlineState, 0u);
    // Starts at -1 so that the 0 found later shows the driver call sets the error value even when
    // it fails.
    LONG error = -1;
    BYTE* context = reinterpret_cast<BYTE*>(0x10);
    EXPECT_EQ(wia_->drvDeleteItem(context, 0, &error), E_FAIL);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sti_->SetNotificationHandle(nullptr), E_FAIL);
    EXPECT_EQ(wia_->drvUnInitializeWia(context), E_FAIL);
    EXPECT_EQ(script().created, 0) << "no camera before Initialize";
}

TEST_F(DeviceObjectTest, InitializeCreatesOneCameraAndDisconnectReleasesIt) {
    createDevice();
    initializeWithPort(sti_.get(), u"\\\\.\\Usbscan0");
    // The second call still reaches the existing camera, hence one creation but two stiInitialize
    // calls.
    initializeWithPort(sti_.get(), u"\\\\.\\Usbscan0");
    EXPECT_EQ(script().created, 1) << "a later Initialize keeps the camera";
    EXPECT_EQ(calls(Slot::stiInitialize).size(), 2u);

    LONG error = 0;
    EXPECT_EQ(wia_->drvDeleteItem(nullptr, 0, &error), S_OK);
    // Capturing starts right before the event, so the trace checks see nothing of the earlier
    // calls.
    qvtrace::Capture capture;
    EXPECT_EQ(wia_->drvNotifyPnpEvent(&WIA_EVENT_DEVICE_DISCONNECTED, nullptr, 0), S_OK);
    EXPECT_EQ(script().destroyed, 1);
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("Event = WIA_EVENT_DEVICE_DISCONNECTED"));
    EXPECT_FALSE(capture.contains("Event = WIA_EVENT_DEVICE_CONNECTED"));
#endif
    EXPECT_EQ(wia_->drvDeleteItem(nullptr, 0, &error), E_FAIL);
    EXPECT_EQ(sti_->SetNotificationHandle(nullptr), E_FAIL);
    IWiaDrvItem* item = reinterpret_cast<IWiaDrvItem*>(0x1);
    // The synchronize command succeeds without a camera, unlike the calls before it, and clears
    // the item pointer, which was set to a non-null value for this check.
    EXPECT_EQ(wia_->drvDeviceCommand(nullptr, 0, &WIA_CMD_SYNCHRONIZE, &item, &error), S_OK);
    EXPECT_EQ(item, nullptr);

    initializeWithPort(sti_.get(), u"\\\\.\\Usbscan0");
    EXPECT_EQ(script().created, 2) << "the next Initialize makes a new camera";
    EXPECT_EQ(wia_->drvDeleteItem(nullptr, 0, &error), S_OK);
}

TEST_F(DeviceObjectTest, AfterADisconnectEveryCameraCallFails) {
    createDevice();
    initializeWithPort(sti_.get(), u"port");
    BSTR name = SysAllocString(u"Item");
    IWiaDrvItem* root = nullptr;
    IWiaDrvItem* picture = nullptr;
    // One root folder and one image file are needed because the same driver call reaches different
    // camera operations for each, such as initDeviceProperties for the root and
    // initImageInformation for the picture.
    ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeRoot | WiaItemTypeFolder, name, name, wia_.get(), 8,
                                nullptr, &root),
              S_OK);
    ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile, name, name, wia_.get(), 8,
                                nullptr, &picture),
              S_OK);
    BYTE* rootContext = wiaservc::ItemContext::open(root);
    BYTE* pictureContext = wiaservc::ItemContext::open(picture);
    ASSERT_EQ(wia_->drvNotifyPnpEvent(&WIA_EVENT_DEVICE_DISCONNECTED, nullptr, 0), S_OK);
    ASSERT_EQ(script().destroyed, 1);
    // Taken after the disconnect, so the camera's destructor is already included and any further
    // entry would be a call that got through.
    const std::size_t callsBefore = script().calls.size();

    LONG error = 0;
    // Both item pointers start non-null, so the null checks after the loop prove that the failing
    // calls cleared them.
    IWiaDrvItem* tree = reinterpret_cast<IWiaDrvItem*>(0x1);
    IWiaDrvItem* newItem = reinterpret_cast<IWiaDrvItem*>(0x1);
    IUnknown* inner = nullptr;
    // A made-up command, because WIA_CMD_SYNCHRONIZE is answered with S_OK even without a camera
    // and would not fit this table.
    const GUID command = {0xABCD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const PROPSPEC format = {PRSPEC_PROPID, {WIA_IPA_FORMAT}};
    WIA_DEV_CAP_DRV* capabilities = nullptr;
    LONG count = 0;
    struct Case {
        const char* reaches;  // the camera operations the call would use
        std::function<HRESULT()> call;
    } cases[] = {
        {"setNotificationHandle", [&] { return sti_->SetNotificationHandle(nullptr); }},
        {"wiaInitialize, buildImageTree",
         [&] {
             return wia_->drvInitializeWia(rootContext, 0, name, name, nullptr, nullptr, &tree,
                                           &inner, &error);
         }},
        {"initDeviceProperties",
         [&] { return wia_->drvInitItemProperties(rootContext, 0, &error); }},
        {"initImageInformation",
         [&] { return wia_->drvInitItemProperties(pictureContext, 0, &error); }},
        {"writeItemProperties",
         [&] { return wia_->drvValidateItemProperties(rootContext, 0, 1, &format, &error); }},
        {"updateItemSize",
         [&] { return wia_->drvValidateItemProperties(pictureContext, 0, 1, &format, &error); }},
        {"readItemProperties",
         [&] { return wia_->drvReadItemProperties(pictureContext, 0, 1, &format, &error); }},
        {"deviceCommand",
         [&] { return wia_->drvDeviceCommand(rootContext, 0, &command, &newItem, &error); }},
        {"getCapabilities",
         [&] { return wia_->drvGetCapabilities(rootContext, 3, &count, &capabilities, &error); }},
        {"deleteItem", [&] { return wia_->drvDeleteItem(pictureContext, 0, &error); }},
        {"freeDrvItemContext",
         [&] { return wia_->drvFreeDrvItemContext(0, pictureContext, &error); }},
        {"drvUnInitializeWia", [&] { return wia_->drvUnInitializeWia(rootContext); }},
    };
    for (const Case& c : cases) {
        // Adds the names of the camera operations to a failure message, as the cases share one
        // expectation.
        SCOPED_TRACE(c.reaches);
        EXPECT_EQ(c.call(), E_FAIL);
    }
    EXPECT_EQ(tree, nullptr) << "no root";
    EXPECT_EQ(newItem, nullptr) << "the command's new item is still cleared";
    STI_DEVICE_STATUS status{};
    status.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
    // Filled with ones so that the 0 expected below must have been written by GetStatus.
    status.dwOnlineState = 0xFF;
    EXPECT_EQ(sti_->GetStatus(&status), S_OK);
    EXPECT_EQ(status.dwOnlineState, 0u) << "cameraConnected: no camera, not online";
    EXPECT_EQ(script().calls.size(), callsBefore) << "nothing reached a camera";
    EXPECT_EQ(script().created, 1);

    // Closes the contexts while the items they were opened from still exist, and only then
    // releases the items.
    wiaservc::ItemContext::close(pictureContext);
    wiaservc::ItemContext::close(rootContext);
    picture->Release();
    root->Release();
    SysFreeString(name);
}

TEST_F(DeviceObjectTest, OnlyTheDisconnectNotificationReleasesTheCamera) {
    createDevice();
    initializeWithPort(sti_.get(), u"port");
    const GUID unknown = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    qvtrace::Capture capture;
    EXPECT_EQ(wia_->drvNotifyPnpEvent(&WIA_EVENT_DEVICE_CONNECTED, nullptr, 0), S_OK);
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("Event = WIA_EVENT_DEVICE_CONNECTED"));
    // Drops the text of the connect event, so the last check covers only the unknown and the null
    // event.
    capture.clear();
#endif
    EXPECT_EQ(wia_->drvNotifyPnpEvent(&unknown, nullptr, 0), S_OK);
    // A null event is accepted like an unknown one: it answers S_OK and leaves the camera alone.
    EXPECT_EQ(wia_->drvNotifyPnpEvent(nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(script().destroyed, 0);
#if defined(QV_TRACING)
    EXPECT_FALSE(capture.contains("Event = ")) << "other events are not traced";
#endif
}

// Holds one delete call inside the camera on a second thread, disconnects meanwhile, and then lets
// the call go. The camera must stay alive until that call has left it.
TEST_F(DeviceObjectTest, DisconnectDuringACallDestroysTheCameraAfterTheCall) {
    createDevice();
    initializeWithPort(sti_.get(), u"port");
    std::promise<void> entered;
    std::promise<void> leave;
    // The hook is stored in the script and so must be copyable; a shared_future can be copied
    // where a plain future cannot.
    std::shared_future<void> mayLeave = leave.get_future().share();
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        // Reports that the camera was entered and then waits, at most ten seconds so that a failed
        // test cannot hang. The promise can be set only once, so a second deleteItem reaching the
        // camera would throw here.
        script().during = [&entered, mayLeave](Slot slot) {
            if (slot == Slot::deleteItem) {
                entered.set_value();
                mayLeave.wait_for(std::chrono::seconds(10));
            }
        };
    }
    IWiaMiniDrv* wia = wia_.get();
    auto call = std::async(std::launch::async, [wia] {
        LONG error = 0;
        return wia->drvDeleteItem(nullptr, 0, &error);
    });
    // Without this wait the disconnect could come before the call has taken hold of the camera,
    // and the call would fail with E_FAIL.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(wia_->drvNotifyPnpEvent(&WIA_EVENT_DEVICE_DISCONNECTED, nullptr, 0), S_OK);
    EXPECT_EQ(script().destroyed, 0) << "the call in progress still uses the camera";
    LONG error = 0;
    // The disconnect takes effect for new calls at once, although the old camera still exists.
    EXPECT_EQ(wia_->drvDeleteItem(nullptr, 0, &error), E_FAIL) << "new calls find none";
    leave.set_value();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get(), S_OK);
    std::lock_guard<std::mutex> guard(testcamera::lock());
    // The call's result has been collected by now, so the camera must be gone without any further
    // driver call.
    EXPECT_EQ(script().destroyed, 1) << "destroyed when the call returned";
    // The hook refers to a local promise, so it must not stay in the shared script after the test
    // ends.
    script().during = nullptr;
}

TEST_F(DeviceObjectTest, DestructionStopsEventWatchingBeforeTheCameraGoes) {
    createDevice();
    initializeWithPort(sti_.get(), u"port");
    // The two pointers hold the only references, so the second reset destroys the device object.
    wia_.reset();
    sti_.reset();
    std::lock_guard<std::mutex> guard(testcamera::lock());
    const auto& all = script().calls;
    // Guards the index all.size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].slot, Slot::setNotificationHandle);
    // The null handle, passed as the last call before the destructor, is what stops the event
    // watching.
    EXPECT_EQ(all[all.size() - 2].handle, nullptr);
    EXPECT_EQ(all.back().slot, Slot::destructor);
}

TEST_F(DeviceObjectTest, CameraFactoryOutOfMemoryShowsLaterAsFailure) {
    createDevice();
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        // Makes the camera factory fail, so Initialize finds no camera to forward to and returns
        // E_FAIL.
        script().factoryFails = true;
    }
    auto* control = wiahost::StiDeviceControl::create(u"port");
    EXPECT_EQ(sti_->Initialize(control, STI_VERSION_REAL, nullptr), E_FAIL);
    // One reference belongs to the test and one to the device object, which keeps the control even
    // though Initialize failed.
    EXPECT_EQ(control->references(), 2) << "kept whatever the camera said";
    control->Release();
    EXPECT_EQ(sti_->SetNotificationHandle(nullptr), E_FAIL);
}

}  // namespace
}  // namespace fronttest
