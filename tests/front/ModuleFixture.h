// Loads a driver module the way the still-image service does and hands out
// its factory and device objects; checks on tear-down that the module count
// went back to zero.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "front/DriverClass.h"
#include "host/wiahost/DriverModule.h"
#include "platform/wia/Sti.h"
#include "platform/wia/Wia.h"
#include "tests/support/TestCamera.h"

namespace fronttest {

// Releases a COM pointer when it goes out of scope.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* pointer) : pointer_(pointer) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    void** out() {
        reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    void reset() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
        pointer_ = nullptr;
    }
    T* detach() {
        T* pointer = pointer_;
        pointer_ = nullptr;
        return pointer;
    }

private:
    T* pointer_ = nullptr;
};

class ModuleFixture : public ::testing::Test {
protected:
    // The test build of the module, with the camera double behind it.
    virtual std::string modulePath() const { return QV_TEST_DRIVER_MODULE; }

    void SetUp() override {
        testcamera::reset();
        ASSERT_EQ(module_.load(modulePath()), S_OK);
        ASSERT_EQ(module_.getClassObject(CLSID_QvWiaZph, IID_IClassFactory, factory_.out()), S_OK);
    }

    void TearDown() override {
        wia_.reset();
        sti_.reset();
        factory_.reset();
        EXPECT_EQ(module_.canUnloadNow(), S_OK) << "module count not back to zero";
        module_.unload();
    }

    // A device object reached through IStiUSD (and its IWiaMiniDrv).
    void createDevice() {
        ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IStiUSD, sti_.out()), S_OK);
        ASSERT_EQ(sti_->QueryInterface(IID_IWiaMiniDrv, wia_.out()), S_OK);
    }

    testcamera::Script& script() { return testcamera::script(); }
    std::vector<testcamera::Call> calls(testcamera::Slot slot) {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        return testcamera::script().callsTo(slot);
    }

    wiahost::DriverModule module_;
    ComPtr<IClassFactory> factory_;
    ComPtr<IStiUSD> sti_;
    ComPtr<IWiaMiniDrv> wia_;
};

}  // namespace fronttest
