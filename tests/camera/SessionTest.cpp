// The camera object and its session on the protocol double: opening,
// reopening, the WIA start and stop, and what the destructor gives back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/trace/TraceCapture.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

using Session = CameraTest;

// The BSTR is freed whatever the result, and before the tests look at the camera, so nothing they
// check afterwards can lean on the caller's string.
HRESULT wiaInitialize(PtpCamera& camera, IWiaMiniDrv* miniDriver, const char16_t* root) {
    BSTR name = SysAllocString(root);
    const HRESULT hr = camera.wiaInitialize(miniDriver, nullptr, name);
    SysFreeString(name);
    return hr;
}

// The script's lists show what reached the protocol: the port name arrives unchanged, and opening
// sends a single command. Destroying the camera object is what closes the session and frees the
// protocol object.
TEST_F(Session, OpensTheCameraOnThePortName) {
    EXPECT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"\\\\.\\Usbscan7"), S_OK);
    EXPECT_EQ(script_->portNames, std::vector<std::u16string>{u"\\\\.\\Usbscan7"});
    EXPECT_EQ(script_->calls, std::vector<std::string>{"openSession"});
    camera_.reset();
    EXPECT_EQ(script_->calls, (std::vector<std::string>{"openSession", "closeSession"}));
    EXPECT_EQ(script_->destroyed, 1);
}

TEST_F(Session, ARepeatedInitializeReleasesThePreviousProtocolObject) {
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"\\\\.\\Usbscan0"), S_OK);
        EXPECT_EQ(script_->made - script_->destroyed, 1) << "one protocol object at a time";
    }
    EXPECT_EQ(script_->made, 50);
    // Counted while the camera still lives: each initialize after the first closed the session
    // before it, so 50 opens give 49 closes. The last session is still open until the reset below.
    EXPECT_EQ(script_->count("closeSession"), 49);
    camera_.reset();
    EXPECT_EQ(script_->destroyed, 50);
}

// How far opening got decides what is left. When the factory throws or makes nothing, no protocol
// object exists; when openSession, call 1, throws, its object already exists and stays with the
// camera until the camera is destroyed.
TEST_F(Session, FailuresToOpenGiveEFailAndLeaveACleanObject) {
    struct Case {
        const char* what;
        std::optional<_PTPCommErrors> construction;
        bool nothing;
        std::optional<int> failAt;
        int protocolsLeft;  // alive after the failure
    } cases[] = {
        {"device cannot be opened", PTP_COMM_OPEN_FAILED, false, std::nullopt, 0},
        {"no memory for the object", std::nullopt, true, std::nullopt, 0},
        {"open command fails", std::nullopt, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = std::make_shared<CameraScript>();
        script->constructionFailure = c.construction;
        script->factoryMakesNothing = c.nothing;
        script->failAtCall = c.failAt;
        {
            // Scoped to the inner block so that the destructor has run before made and destroyed
            // are compared for the last time.
            PtpCamera camera(factoryFor(script));
            qvtrace::Capture trace;
            EXPECT_EQ(camera.stiInitialize(nullptr, nullptr, nullptr, u"port"), E_FAIL);
            EXPECT_EQ(script->made - script->destroyed, c.protocolsLeft);
            EXPECT_TRUE(camera.cameraConnected());
#if defined(QV_TRACING)
            // A factory that makes nothing throws no error, so that case is not held to the
            // message.
            if (c.construction || c.failAt) {
                EXPECT_TRUE(trace.contains("openSession or getCameraInstance threw error = "));
            }
#endif
        }
        EXPECT_EQ(script->made, script->destroyed);
    }
}

TEST_F(Session, ACameraTheTableHasNoRoomForIsBusy) {
    auto script = std::make_shared<CameraScript>();
    script->constructionFailure = PTP_COMM_TABLE_FULL;
    {
        PtpCamera camera(factoryFor(script));
        EXPECT_EQ(camera.stiInitialize(nullptr, nullptr, nullptr, u"port"), WIA_ERROR_BUSY);
        EXPECT_EQ(script->made, script->destroyed);
    }
    // Any other failure to register stays a plain failure.
    script->constructionFailure = PTP_COMM_GENERAL_ERROR;
    PtpCamera camera(factoryFor(script));
    EXPECT_EQ(camera.stiInitialize(nullptr, nullptr, nullptr, u"port"), E_FAIL);
}

TEST_F(Session, WiaUsersShareOneBuilderUntilTheLastLeaves) {
    start();
    EXPECT_TRUE(camera_->hasPropertyBuilder());
    EXPECT_EQ(wiaInitialize(*camera_, &miniDriver_, u"Another\\Root"), S_OK);
    EXPECT_EQ(camera_->wiaInitCount(), 2);
    EXPECT_EQ(script_->count("getDeviceInfo"), 1) << "the builder is made once";

    EXPECT_EQ(camera_->drvUnInitializeWia(nullptr), S_OK);
    EXPECT_TRUE(camera_->hasPropertyBuilder());
    EXPECT_EQ(camera_->drvUnInitializeWia(nullptr), S_OK);
    EXPECT_FALSE(camera_->hasPropertyBuilder());
    EXPECT_EQ(camera_->drvUnInitializeWia(nullptr), S_OK);
    // Two users came and three left: 2, 1, 0, then -1. The builder goes at 0, and the surplus call
    // still succeeds.
    EXPECT_EQ(camera_->wiaInitCount(), -1);
    EXPECT_FALSE(camera_->hasPropertyBuilder());

    // The first root name stays.
    const auto tree = build();
    ASSERT_TRUE(tree->built());
    auto* root = wiaservc::DrvItem::from(wiaservc::ItemContext::find(tree->rootContext())->item());
    EXPECT_EQ(root->fullName(), u"0000\\Root");
    root->Release();

    // A new WIA period makes a new builder.
    EXPECT_EQ(wiaInitialize(*camera_, &miniDriver_, u"0000\\Root"), S_OK);
    // The count stood at -1, so 1 shows that a new period starts counting afresh; adding one to
    // the old value would give 0.
    EXPECT_EQ(camera_->wiaInitCount(), 1);
    EXPECT_EQ(script_->count("getDeviceInfo"), 2);
}

TEST_F(Session, EveryWiaInitializePausesAlsoWhenItFails) {
    ASSERT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"port"), S_OK);
    // Failing comes first because it leaves no builder, so the second pass must make one. In the
    // other order the builder would already exist, and the scripted failure would have no camera
    // call to strike.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        script_->failAtCall.reset();
        if (fails) {
            // Calls are numbered from 1 over the script's whole life, so the next one is size plus
            // one: after openSession alone, call 2.
            script_->failAtCall = static_cast<int>(script_->calls.size()) + 1;
        }
        qvtrace::Capture trace;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(wiaInitialize(*camera_, &miniDriver_, u"Root"), fails ? E_FAIL : S_OK);
        // Only a lower bound, so a slow machine cannot fail it.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        EXPECT_EQ(camera_->hasPropertyBuilder(), !fails);
#if defined(QV_TRACING)
        EXPECT_EQ(trace.contains("PropertyBuilder threw error = 2000"), fails);
#endif
    }
}

}  // namespace
}  // namespace cameratest
