// A listing and the root's properties read the camera under one hold, so
// that another program's exchanges come before or after them, not between
// each of theirs; and no service function is called while the camera is
// held (a service may call back into the driver, or wait on a thread that
// waits for the camera).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ListingFailure.h"
#include "platform/trace/Trace.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/DrvItem.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

// The service functions entered while the script's camera was held, told by
// the scope each opens in the trace.
class ServiceCallsWhileHeld : public qvtrace::Sink {
public:
    explicit ServiceCallsWhileHeld(const CameraScript& script)
        : script_(script), previous_(qvtrace::setSink(this)) {}
    ~ServiceCallsWhileHeld() override { qvtrace::setSink(previous_); }
    ServiceCallsWhileHeld(const ServiceCallsWhileHeld&) = delete;
    ServiceCallsWhileHeld& operator=(const ServiceCallsWhileHeld&) = delete;

    void write(std::string_view line) override {
        const auto at = line.find("> WiaServiceBinding::");
        if (at != std::string_view::npos && script_.holdDepth > 0) {
            const std::lock_guard<std::mutex> guard(mutex_);
            calls_.emplace_back(line.substr(at + 2));
        }
    }
    std::vector<std::string> calls() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    const CameraScript& script_;
    qvtrace::Sink* previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class ListingHold : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        script_->storages = {1, 2};
        for (std::uint32_t handle = 1; handle <= 5; ++handle) {
            script_->addObject(handle <= 3 ? 1 : 2, handle,
                               u"P" + std::u16string(1, u'0' + char16_t(handle)) + u".JPG");
        }
        script_->numObjects = 5;
        script_->storageInfos[1].freeSpaceInImages = 7;
        script_->storageInfos[2].freeSpaceInImages = 8;
        script_->deviceInfo.devicePropertiesSupported = {0x500C, 0x5005, 0x501E};
        script_->properties[0x500C].currentValue.numbers[2] = 2;
        script_->properties[0x5005].currentValue.numbers[2] = 4;
        script_->properties[0x501E].dataType = 0xFFFF;
        std::destroy_at(&script_->properties[0x501E].currentValue.text);
        std::construct_at(&script_->properties[0x501E].currentValue.text, u"someone");
        start();
    }
};

TEST_F(ListingHold, EachReadsTheCameraUnderOneHoldAndCallsTheServiceWithItFree) {
    std::unique_ptr<Tree> tree;
    struct Case {
        const char* what;
        std::function<void()> run;
        int exchanges;  // camera calls the case makes
    } cases[] = {
        {"the tree build",
         [&] {
             tree = build();
             ASSERT_TRUE(tree->built());
             ASSERT_EQ(tree->pictures().size(), 5u);
         },
         // storages, two handle lists, five records
         8},
        {"the root's properties",
         [&] {
             ASSERT_EQ(camera_->initDeviceProperties(tree->rootContext()), S_OK);
             LONG taken = 0;
             LONG remaining = 0;
             ASSERT_EQ(wiasReadPropLong(tree->rootContext(), WIA_DPC_PICTURES_TAKEN, &taken,
                                        nullptr, TRUE),
                       S_OK);
             ASSERT_EQ(wiasReadPropLong(tree->rootContext(), WIA_DPC_PICTURES_REMAINING, &remaining,
                                        nullptr, TRUE),
                       S_OK);
             EXPECT_EQ(taken, 5);
             EXPECT_EQ(remaining, 15);
         },
         // device info, count, storages, two storage records, three properties
         8},
        {"a read of several camera properties",
         [&] {
             const PROPSPEC specs[] = {{PRSPEC_PROPID, {WIA_DPC_WHITE_BALANCE}},
                                       {PRSPEC_PROPID, {WIA_DPC_PICTURES_TAKEN}},
                                       {PRSPEC_PROPID, {WIA_DPC_ARTIST}}};
             camera_->readItemProperties(tree->rootContext(), 0, 3, specs);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = script_->calls.size();
        const int holdsBefore = script_->holds;
        const int unheldBefore = script_->callsUnheld;
        const ServiceCallsWhileHeld serviceCalls(*script_);
        c.run();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(static_cast<int>(script_->calls.size() - before), c.exchanges);
        EXPECT_EQ(script_->holds - holdsBefore, 1) << "one hold for all its exchanges";
        EXPECT_EQ(script_->callsUnheld - unheldBefore, 0) << "every exchange inside it";
        EXPECT_EQ(script_->holdDepth, 0);
#if defined(QV_TRACING)
        EXPECT_EQ(serviceCalls.calls(), std::vector<std::string>{})
            << "service functions called with the camera held";
#endif
    }
}

TEST_F(ListingHold, AFailurePartWayStillGivesTheItemsReadBeforeItAndReleasesTheCamera) {
    // The fourth record (the second storage's first) fails: the three before
    // it get their items, made after the hold ended; the next listing lists
    // all five.
    const long itemsBefore = wiaservc::DrvItem::liveCount();
    script_->failAtCall = static_cast<int>(script_->calls.size()) + 7;
    LONG deviceError = 0;
    {
        const ServiceCallsWhileHeld serviceCalls(*script_);
        const Tree failed(camera_->buildImageTree(nullptr, &deviceError));
        EXPECT_FALSE(failed.built());
        EXPECT_EQ(wiaservc::DrvItem::liveCount() - itemsBefore, 4) << "the root and three";
#if defined(QV_TRACING)
        EXPECT_EQ(serviceCalls.calls(), std::vector<std::string>{});
#endif
    }
    EXPECT_EQ(script_->holdDepth, 0);
    EXPECT_EQ(ListingFailure::fromDeviceError(deviceError).picture, 1u);
    EXPECT_EQ(ListingFailure::fromDeviceError(deviceError).cameraError, 0x2000u);
    script_->failAtCall.reset();
    const auto tree = build();
    ASSERT_TRUE(tree->built());
    EXPECT_EQ(tree->pictures().size(), 5u);
}

}  // namespace
}  // namespace cameratest
