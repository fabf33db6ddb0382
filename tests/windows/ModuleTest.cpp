// The driver module under Wine without a camera: what it exports and
// imports, its class factory, aggregation, the module count, and the
// interfaces' answers that need no camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cwchar>

#include "front/DriverClass.h"
#include "tests/windows/DriverModule.h"
#include "tests/windows/ExportTable.h"

namespace windowstest {
namespace {

std::string lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Members are destroyed in reverse order, so factory_ goes before module_ and its Release still
// finds the module's code loaded.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IClassFactory, factory_.out()), S_OK);
    }
    // A device object without aggregation, as IStiUSD.
    void createDevice(Held<IStiUSD>& device) {
        // ASSERT_EQ needs a function returning void, hence the out parameter instead of a returned
        // device.
        ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IStiUSD, device.out()), S_OK);
    }

    DriverModule module_;
    Held<IClassFactory> factory_;
};

// A still-image device control that reports one port name.
class PortNameControl final : public IStiDeviceControl {
public:
    // Keeps the pointer without copying the text, so the string must outlive the control; the
    // tests pass literals.
    explicit PortNameControl(const WCHAR* port) : port_(port) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for the test's own hold, so 2 means that the driver kept one
    // reference. Release never deletes, because the tests put the control on the stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE Initialize(DWORD, DWORD, LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RawDeviceControl(USD_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD,
                                               LPDWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetLastError(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMyDevicePortName(LPWSTR path, DWORD size) override {
        // size counts wide characters; wcsncpy fills what a shorter name leaves over with zeros.
        wcsncpy(path, port_, size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMyDeviceHandle(HANDLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMyDeviceOpenMode(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteToErrorLog(DWORD, LPCWSTR, DWORD) override { return S_OK; }

    ULONG references() const { return references_; }

private:
    const WCHAR* port_;
    ULONG references_ = 1;
};

// An outer object that counts what reaches it.
class Outer final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        ++queries;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Both counters only climb: Release adds to its own total instead of lowering addRefs, so each
    // tells how many calls arrived and not how many references are left.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++addRefs; }
    ULONG STDMETHODCALLTYPE Release() override { return ++releases; }
    ULONG queries = 0;
    ULONG addRefs = 0;
    ULONG releases = 0;
};

TEST(ModulePeTest, ExportsExactlyTheTwoEntryPointsAndImportsOnlySystemLibraries) {
    DriverModule module;
    std::vector<std::string> exports = exportedNames(module.handle());
    // Sorted so that the comparison doesn't depend on the order in which exportedNames returns the
    // names.
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
    const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "ole32.dll",
                                             "oleaut32.dll", "advapi32.dll"};
    const std::vector<std::string> imports = importedModules(module.handle());
    // With an empty list the loop below would check nothing and pass.
    EXPECT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        // The allowed names are in lower case, so an import spelled KERNEL32.dll still matches
        // once lowered; a failure prints the name as the module spells it.
        EXPECT_NE(std::find(system.begin(), system.end(), lower(name)), system.end()) << name;
    }
}

// A null output or a foreign class gives E_FAIL, while the right class with an interface the
// factory lacks gives E_NOINTERFACE. IStiUSD falls in the second group although the device has it:
// it must be asked of CreateInstance.
TEST_F(ModuleTest, GetClassObjectChecksInOrderAndLeavesTheOutputAlone) {
    const CLSID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        bool nullOut;
        HRESULT expected;
    } cases[] = {
        {&CLSID_QvWiaZph, &IID_IClassFactory, true, E_FAIL},
        {&other, &IID_IClassFactory, false, E_FAIL},
        {&CLSID_QvWiaZph, &IID_IStiUSD, false, E_NOINTERFACE},
        {&CLSID_QvWiaZph, &IID_IWiaMiniDrv, false, E_NOINTERFACE},
    };
    // Not null, so a failing call that cleared the output would be noticed too. The value is
    // compared but never dereferenced.
    void* const untouched = reinterpret_cast<void*>(0x1234);
    for (const Case& c : cases) {
        void* out = untouched;
        EXPECT_EQ(module_.getClassObject(*c.clsid, *c.iid, c.nullOut ? nullptr : &out), c.expected);
        EXPECT_EQ(out, untouched);
    }
}

// Four things hold the module at first: two factories, a device and a server lock. They are
// dropped step by step, and canUnloadNow may turn to S_OK only after the last.
TEST_F(ModuleTest, FactoriesServerLocksAndDevicesEachKeepTheModuleLoaded) {
    Held<IUnknown> second;
    ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IUnknown, second.out()), S_OK);
    // Both factories are alive here, so differing addresses prove that each request makes a new
    // object.
    EXPECT_NE(static_cast<void*>(second.get()), static_cast<void*>(factory_.get()));
    Held<IStiUSD> device;
    createDevice(device);
    EXPECT_EQ(factory_->LockServer(TRUE), S_OK);

    factory_.reset();
    second.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);  // the device and the lock
    device.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);  // the lock
    Held<IClassFactory> again;
    ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IClassFactory, again.out()), S_OK);
    // The lock was taken through a factory that is gone by now. Another one can undo it, so the
    // lock count belongs to the module and not to a factory.
    EXPECT_EQ(again->LockServer(FALSE), S_OK);
    again.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, CreateInstanceAnswersTheStillImageInterfaceAndAggregatesOnlyAsIUnknown) {
    void* out = nullptr;
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IWiaMiniDrv, &out), E_NOINTERFACE);
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IWiaItem, &out), E_NOINTERFACE);
    Outer outer;
    // An outer object is accepted only together with a request for IUnknown, as COM demands; any
    // other interface would hand out a pointer that bypasses the outer object's identity.
    EXPECT_EQ(factory_->CreateInstance(&outer, IID_IStiUSD, &out), CLASS_E_NOAGGREGATION);

    Held<IStiUSD> device;
    createDevice(device);
    Held<IWiaMiniDrv> miniDriver;
    ASSERT_EQ(device->QueryInterface(IID_IWiaMiniDrv, miniDriver.out()), S_OK);
    Held<IStiUSD> back;
    ASSERT_EQ(miniDriver->QueryInterface(IID_IStiUSD, back.out()), S_OK);
    EXPECT_EQ(back.get(), device.get());
    Held<IUnknown> first;
    Held<IUnknown> second;
    ASSERT_EQ(device->QueryInterface(IID_IUnknown, first.out()), S_OK);
    ASSERT_EQ(miniDriver->QueryInterface(IID_IUnknown, second.out()), S_OK);
    // COM identity: asking any interface of one object for IUnknown must give the same pointer,
    // which is how clients tell whether two interfaces belong together.
    EXPECT_EQ(first.get(), second.get());

    // Aggregated: the non-delegating unknown comes back; the interfaces'
    // own IUnknown slots go to the outer object.
    Held<IUnknown> inner;
    ASSERT_EQ(factory_->CreateInstance(&outer, IID_IUnknown, inner.out()), S_OK);
    Held<IStiUSD> aggregated;
    ASSERT_EQ(inner->QueryInterface(IID_IStiUSD, aggregated.out()), S_OK);
    // The query on inner is answered by the driver, but the reference it adds for the returned
    // interface lands on the outer object. A total of exactly 1 also shows that neither creation
    // call left an AddRef there.
    EXPECT_EQ(outer.addRefs, 1u);
    void* ignored = nullptr;
    aggregated->QueryInterface(IID_IWiaMiniDrv, &ignored);
    // The outer object refuses every query, so the result is of no interest; the count proves that
    // the call was forwarded. The earlier query on inner didn't add to it.
    EXPECT_EQ(outer.queries, 1u);
}

TEST_F(ModuleTest, StillImageAnswersWithoutACamera) {
    Held<IStiUSD> device;
    createDevice(device);
    // Both fields start at a value the driver must replace, so the checks can't pass on leftovers.
    STI_USD_CAPS caps = {0xFFFF, 0xFFFF};
    EXPECT_EQ(device->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps.dwVersion, 2u);
    EXPECT_EQ(caps.dwGenericCaps, 1u);

    STI_DEVICE_STATUS status = {};
    // The mask asks for both states. The online state goes from 0xFF to 0, and the event state
    // from 0x7 to 0x3.
    status.StatusMask = STI_DEVSTATUS_ONLINE_STATE | STI_DEVSTATUS_EVENTS_STATE;
    status.dwOnlineState = 0xFF;
    status.dwEventHandlingState = 0x7;
    EXPECT_EQ(device->GetStatus(&status), S_OK);
    EXPECT_EQ(status.dwOnlineState, 0u);
    EXPECT_EQ(status.dwEventHandlingState, 0x3u);
    EXPECT_EQ(device->GetStatus(nullptr), E_INVALIDARG);

    STINOTIFY notify = {};
    notify.dwSize = 7;
    EXPECT_EQ(device->GetNotificationData(&notify), static_cast<HRESULT>(0x80070103));
    EXPECT_EQ(notify.dwSize, 7u);

    // An empty port name makes no camera: the notification handle has nowhere to go.
    PortNameControl control(L"");
    EXPECT_EQ(device->Initialize(&control, STI_VERSION_REAL, nullptr), S_OK);
    // Still 1: with no camera made, the device doesn't hold on to the control. Compare the count
    // of 2 after a failed open in the next test.
    EXPECT_EQ(control.references(), 1u);
    EXPECT_EQ(device->SetNotificationHandle(nullptr), E_FAIL);
    EXPECT_EQ(device->Initialize(nullptr, STI_VERSION_REAL, nullptr), E_INVALIDARG);
}

TEST_F(ModuleTest, APortWithNoDeviceBehindItFailsTheOpenThroughTheSystemsFileCalls) {
    Held<IStiUSD> device;
    createDevice(device);
    // The camera model, its protocol, the registry and the transport run
    // for real: CreateFileA finds no such device, the open fails.
    PortNameControl control(L"\\\\.\\Usbscan9");
    EXPECT_EQ(device->Initialize(&control, STI_VERSION_REAL, nullptr), E_FAIL);
    EXPECT_EQ(control.references(), 2u);  // kept all the same
    Held<IWiaMiniDrv> miniDriver;
    ASSERT_EQ(device->QueryInterface(IID_IWiaMiniDrv, miniDriver.out()), S_OK);
    LONG error = 5;
    BSTR id = SysAllocString(L"camera");
    BSTR root = SysAllocString(L"Root");
    IWiaDrvItem* tree = nullptr;
    IUnknown* inner = nullptr;
    // No session, so no tree.
    EXPECT_EQ(miniDriver->drvInitializeWia(nullptr, 0, id, root, device.get(), nullptr, &tree,
                                           &inner, &error),
              E_FAIL);
    EXPECT_EQ(tree, nullptr);
    SysFreeString(id);
    SysFreeString(root);
    miniDriver.reset();
    // The device holds a reference to a control on the stack that would be destroyed before it,
    // being declared later. Resetting here makes the Release reach a living object and lets the
    // count fall from 2 to 1.
    device.reset();
    EXPECT_EQ(control.references(), 1u);  // released with the device object
}

TEST_F(ModuleTest, MiniDriverAnswersWithoutACamera) {
    Held<IStiUSD> device;
    createDevice(device);
    Held<IWiaMiniDrv> miniDriver;
    ASSERT_EQ(device->QueryInterface(IID_IWiaMiniDrv, miniDriver.out()), S_OK);

    // Only the first entry names its type, which fixes the element type for the braced ones. Both
    // 1 and -1 give the same text: nonzero codes of either sign are covered.
    for (const auto& [value, text] : {std::pair<LONG, const wchar_t*>{0, L"No Error"},
                                      {1, L"Device Error, Unknown Error"},
                                      {-1, L"Device Error, Unknown Error"}}) {
        LPOLESTR message = nullptr;
        LONG error = 5;
        ASSERT_EQ(miniDriver->drvGetDeviceErrorStr(0, value, &message, &error), S_OK);
        EXPECT_STREQ(message, text);
        EXPECT_EQ(error, 0);
        // The text comes from the COM task allocator and belongs to the caller, so it is freed
        // once per round, after the comparison.
        CoTaskMemFree(message);
    }
    LONG error = 5;
    // An address that is never followed; it only shows that the command sets the item to null.
    IWiaDrvItem* item = reinterpret_cast<IWiaDrvItem*>(0x1);
    EXPECT_EQ(miniDriver->drvDeviceCommand(nullptr, 0, &WIA_CMD_SYNCHRONIZE, &item, &error), S_OK);
    EXPECT_EQ(item, nullptr);
    // Unlike synchronizing, taking a picture can't succeed without a camera, even though both
    // commands get the same null context.
    EXPECT_EQ(miniDriver->drvDeviceCommand(nullptr, 0, &WIA_CMD_TAKE_PICTURE, &item, &error),
              E_FAIL);
    EXPECT_EQ(miniDriver->drvAnalyzeItem(nullptr, 0, &error), E_NOTIMPL);
    LONG count = 0;
    WIA_DEV_CAP_DRV* capabilities = nullptr;
    EXPECT_EQ(
        miniDriver->drvGetCapabilities(nullptr, WIA_DEVICE_EVENTS, &count, &capabilities, &error),
        E_FAIL);
    EXPECT_EQ(miniDriver->drvInitItemProperties(nullptr, 0, &error), E_INVALIDARG);
}

}  // namespace
}  // namespace windowstest
