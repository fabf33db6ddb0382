// The order of what a session start does, the pause every WIA start takes
// whichever way it goes, and a notification worker that cannot be started.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/trace/TraceCapture.h"
#include "platform/win32/FaultInjection.h"
#include "platform/win32/windows.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

using SessionOrder = CameraTest;

// Checks what a session start does in which order, how long it takes, and what it leaves behind
// when it fails. Two tests build their own PtpCamera, one to wrap the protocol factory and one to
// give every case a fresh script, while the worker test uses the fixture's camera and counts live
// handles around each call. This helper makes the WIA start for the timed cases and frees its name
// string whatever the result.
HRESULT wiaInitialize(PtpCamera& camera, IWiaMiniDrv* miniDriver) {
    BSTR name = SysAllocString(u"0000\\Root");
    const HRESULT hr = camera.wiaInitialize(miniDriver, nullptr, name);
    SysFreeString(name);
    return hr;
}

TEST_F(SessionOrder, ARepeatedInitializeClosesTheOldSessionBeforeMakingTheNext) {
    // What the camera had seen, and how many protocol objects lived, at the
    // moment each new one was asked for.
    std::vector<std::string> events;
    // The wrapper notes the state before it calls inner, so the object about to be made is not yet
    // counted. events is captured by reference and must be declared before camera, so that it
    // outlives the factory.
    const PtpCamera::ProtocolFactory inner = factoryFor(script_);
    auto recorded = script_;
    PtpCamera camera([&events, inner, recorded](const WideString& name) {
        events.push_back(
            "make with " + std::to_string(recorded->made - recorded->destroyed) + " alive after " +
            (recorded->calls.empty() ? std::string("nothing") : recorded->calls.back()));
        return inner(name);
    });
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(camera.stiInitialize(nullptr, nullptr, nullptr, u"port"), S_OK);
    }
    // In the second round one object has been made and one destroyed, hence 0 alive, and
    // closeSession came before it went. Two sessions alive at once would show as 1.
    EXPECT_EQ(events, (std::vector<std::string>{"make with 0 alive after nothing",
                                                "make with 0 alive after closeSession",
                                                "make with 0 alive after closeSession"}));
    EXPECT_EQ(script_->calls,
              (std::vector<std::string>{"openSession", "closeSession", "openSession",
                                        "closeSession", "openSession"}));
}

TEST_F(SessionOrder, EveryWiaStartPausesWhicheverWayItGoes) {
    struct Case {
        const char* what;
        bool open;                      // a session on a protocol object first
        bool alreadyUsed;               // a builder from an earlier start
        std::optional<int> noMemoryAt;  // the builder's camera call that runs out
        HRESULT result;
    } cases[] = {
        {"a second WIA user", true, true, std::nullopt, S_OK},
        {"no protocol object", false, false, std::nullopt, E_FAIL},
        {"memory runs out", true, false, 1, E_FAIL},
        {"the first WIA user", true, false, std::nullopt, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = std::make_shared<CameraScript>();
        script->factoryMakesNothing = !c.open;
        PtpCamera camera(factoryFor(script));
        camera.stiInitialize(nullptr, nullptr, nullptr, u"port");
        // This earlier start has its own pause and so must finish before the clock is read.
        if (c.alreadyUsed) {
            ASSERT_EQ(wiaInitialize(camera, &miniDriver_), S_OK);
        }
        if (c.noMemoryAt) {
            // Opening the session was call 1, so the builder's first call is number 2. The number
            // has to be worked out after stiInitialize for that reason.
            script->outOfMemoryAtCall = static_cast<int>(script->calls.size()) + *c.noMemoryAt;
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(wiaInitialize(camera, &miniDriver_), c.result);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    }
}

TEST_F(SessionOrder, AWorkerThatCannotStartIsTriedAgainNextTime) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Counted after the event is created, so the event's own handle is already in the baseline.
    const LiveCounts start;
    qvtrace::Capture trace;
    // Only the next thread creation fails; the second call below relies on the fault being used
    // up.
    win32::injectFault(win32::Fault::CreateThread, 1);
    EXPECT_EQ(camera_->setNotificationHandle(event), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(LiveCounts().handles, start.handles) << "no worker handle kept";

    EXPECT_EQ(camera_->setNotificationHandle(event), S_OK) << "the next start tries again";
    EXPECT_EQ(LiveCounts().handles, start.handles + 1) << "now the worker's handle";
    // A null handle ends the notifications and gives up the worker's handle, which brings the
    // count back to the baseline.
    EXPECT_EQ(camera_->setNotificationHandle(nullptr), S_OK);
    EXPECT_EQ(LiveCounts().handles, start.handles);
#if defined(QV_TRACING)
    std::size_t creating = 0;
    for (const std::string& line : trace.lines()) {
        // Each matching line adds 1: one for the failed attempt and one for the successful one.
        // The call with a null handle must add none.
        creating += line.find("Creating Notification thread") != std::string::npos;
    }
    EXPECT_EQ(creating, 2u) << "one attempt per start";
#endif
    CloseHandle(event);
}

}  // namespace
}  // namespace cameratest
