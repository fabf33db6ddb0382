// The module level: entry points, class factories, module count, unloading.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/trace/TraceCapture.h"
#include "platform/win32/library.h"
#include "tests/front/ModuleFixture.h"

namespace fronttest {
namespace {

using ModuleTest = ModuleFixture;

// Checks the driver module from outside: its exported names, its class-object call and how its
// count follows the objects it hands out. The fixture-based tests take factories, device objects
// or server locks, drop them in a chosen order and ask canUnloadNow in between: S_FALSE while
// something is still counted, S_OK at zero. The fixture asks for S_OK again at tear-down, so a
// test that takes a lock must give it back. The trace test loads a module of its own because it
// unloads with a lock outstanding.
TEST(ModuleExportsTest, OnlyTheTwoEntryPointsAreVisible) {
    for (const char* path : {QV_DRIVER_MODULE, QV_TEST_DRIVER_MODULE}) {
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << path;
        EXPECT_NE(dlsym(handle, "DllGetClassObject"), nullptr);
        EXPECT_NE(dlsym(handle, "DllCanUnloadNow"), nullptr);
        // The C++ functions are looked up by their mangled names as well, since a plain name would
        // miss them: _Z12createCamerav is createCamera() and _ZN6module5countEv is
        // module::count().
        for (const char* hidden :
             {"DllMain", "createCamera", "_Z12createCamerav", "_ZN6module5countEv"}) {
            EXPECT_EQ(dlsym(handle, hidden), nullptr) << path << ": " << hidden;
        }
        dlclose(handle);
    }
}

TEST_F(ModuleTest, GetClassObjectChecksInOrderAndLeavesOutputAlone) {
    const CLSID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The rows fix the order of the checks. A wrong class with an unsupported interface gives
    // E_FAIL, not E_NOINTERFACE, so the interface is judged after the class.
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        bool nullOut;
        HRESULT expected;
    } cases[] = {
        {&CLSID_QvWiaZph, &IID_IClassFactory, true, E_FAIL},
        {&other, &IID_IClassFactory, true, E_FAIL},
        {&other, &IID_IClassFactory, false, E_FAIL},
        {&other, &IID_IStiUSD, false, E_FAIL},
        {&CLSID_QvWiaZph, &IID_IStiUSD, false, E_NOINTERFACE},
        {&CLSID_QvWiaZph, &IID_IWiaMiniDrv, false, E_NOINTERFACE},
    };
    // A recognisable non-null value, compared but not dereferenced, shows that a refusal does not
    // even clear the output.
    void* const untouched = reinterpret_cast<void*>(0x1234);
    for (const Case& c : cases) {
        void* out = untouched;
        EXPECT_EQ(module_.getClassObject(*c.clsid, *c.iid, c.nullOut ? nullptr : &out), c.expected);
        EXPECT_EQ(out, untouched);
    }
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);  // only the fixture's factory
}

TEST_F(ModuleTest, EveryCallMakesANewFactoryAndEachCountsInTheModule) {
    ComPtr<IClassFactory> second;
    ComPtr<IUnknown> third;
    ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IClassFactory, second.out()), S_OK);
    ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IUnknown, third.out()), S_OK);
    EXPECT_NE(static_cast<void*>(second.get()), static_cast<void*>(factory_.get()));
    EXPECT_NE(static_cast<void*>(third.get()), static_cast<void*>(second.get()));

    // Three factories are alive here, so the count runs 3, 2, 1, 0 and S_OK comes with the last
    // release.
    factory_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
    second.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
    third.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, FactoryReferencesCountAndQueryInterfaceAnswersTwoInterfaces) {
    EXPECT_EQ(factory_->AddRef(), 2u);
    EXPECT_EQ(factory_->Release(), 1u);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(factory_->QueryInterface(IID_IUnknown, unknown.out()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(factory_.get()));
    // Starts non-null so that the check below proves QueryInterface clears the output on refusal,
    // unlike getClassObject, which leaves it alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory_->QueryInterface(IID_IStiUSD, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    unknown.reset();
    factory_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, LockServerHoldsTheModule) {
    EXPECT_EQ(factory_->LockServer(TRUE), S_OK);
    factory_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
    // The lock outlived the factory that took it, so a new factory can undo it: the lock belongs
    // to the module, not to one factory.
    ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IClassFactory, factory_.out()), S_OK);
    EXPECT_EQ(factory_->LockServer(FALSE), S_OK);
    factory_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST_F(ModuleTest, CreateInstanceAcceptsOnlyItsInterfaces) {
    struct Case {
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&IID_IStiUSD, S_OK},
        {&IID_IUnknown, S_OK},
        {&IID_IWiaItem, E_NOINTERFACE},     // passes the first check, refused by the object
        {&IID_IWiaMiniDrv, E_NOINTERFACE},  // reached only by QueryInterface
        {&IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Scoped to one pass, so a created object is released before the next row and just the
        // factory is counted after the loop.
        ComPtr<IUnknown> object;
        EXPECT_EQ(factory_->CreateInstance(nullptr, *c.iid, object.out()), c.expected);
        EXPECT_EQ(object.get() != nullptr, c.expected == S_OK);
    }
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);  // the factory still lives
}

TEST_F(ModuleTest, ALiveDeviceObjectHoldsTheModule) {
    createDevice();
    factory_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
    // Both pointers refer to one device object, so dropping the first leaves it alive.
    wia_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
    sti_.reset();
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST(ModuleTraceTest, CountAndDetachAreTraced) {
    wiahost::DriverModule module;
    ASSERT_EQ(module.load(QV_DRIVER_MODULE), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module.getClassObject(CLSID_QvWiaZph, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
              S_OK);
    qvtrace::Capture capture;
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    // A server lock keeps the count up without a live object to leak.
    factory->LockServer(TRUE);
    // Release runs code inside the module and so must precede unload. The count goes from 1 to 2
    // with the lock and back to 1 here, which leaves the detach something to report.
    factory->Release();
    module.unload();
    // RTLD_NOLOAD yields a handle just for a library already in memory, so null proves the unload
    // took effect.
    EXPECT_EQ(dlopen(QV_DRIVER_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
#if defined(QV_TRACING)  // Release compiles the traces away; the rest holds there too
    EXPECT_TRUE(capture.contains("refrence count = 1"));
    EXPECT_TRUE(capture.contains("DLL_PROCESS_DETACH"));
    EXPECT_TRUE(capture.contains("Unloaded before all objects releaseed!"));
#endif

    capture.clear();
    ASSERT_EQ(module.load(QV_DRIVER_MODULE), S_OK);  // a fresh load counts from zero
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    module.unload();
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("DLL_PROCESS_DETACH"));
    EXPECT_FALSE(capture.contains("Unloaded before all objects releaseed!"));
#endif
}

}  // namespace
}  // namespace fronttest
