// Every entry point of the camera device model that reaches the camera ends
// a camera error or memory running out with its result: nothing thrown into
// the front, whatever call of the camera fails.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/trace/TraceCapture.h"
#include "platform/win32/windows.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

// Lets one chosen call of the camera double fail, either with a camera error or by running out of
// memory, and runs an entry point so that a returned result and an escaped exception can be told
// apart. A test arms the failure with failNext, runs the entry through call and disarms with
// healed before it goes on.
class EntryFailure : public CameraTest {
protected:
    enum class Kind { CameraError, OutOfMemory };

    // The next call the camera gets fails as kind says.
    void failNext(Kind kind) {
        // Calls are numbered from 1 over the script's whole life, not per entry point. With 6
        // calls recorded, the one to fail is number 7.
        const int next = static_cast<int>(script_->calls.size()) + 1;
        if (kind == Kind::CameraError) {
            script_->failAtCall = next;
            script_->failure = PTP_COMM_LINK_FAILURE;
        } else {
            script_->outOfMemoryAtCall = next;
        }
    }

    // failNext arms only one of the two. Both are cleared here, so the caller need not know which
    // kind it was.
    void healed() {
        script_->failAtCall.reset();
        script_->outOfMemoryAtCall.reset();
    }

    // What an entry point gave, or the exception that left it.
    static std::optional<HRESULT> call(const std::function<HRESULT()>& entry, std::string& thrown) {
        // An exception gives an empty optional, which equals no HRESULT, so a throw can't pass for
        // E_FAIL. Its text goes to thrown for the failure message.
        try {
            return entry();
        } catch (const std::exception& error) {
            thrown = error.what();
        } catch (...) {
            thrown = "an exception that is no std::exception";
        }
        return std::nullopt;
    }

    static const char* name(Kind kind) {
        return kind == Kind::CameraError ? "camera error" : "out of memory";
    }
};

TEST_F(EntryFailure, EveryEntryPointAnswersEFailAndThrowsNothing) {
    script_->addObject(1, 4, u"FIRST.JPG");
    script_->addObject(1, 9, u"SECOND.JPG");
    script_->numObjects = 2;
    start();
    const auto tree = build();
    // The cases below use the first picture's context, so the test can't go on without it.
    ASSERT_EQ(tree->pictures().size(), 2u);
    BYTE* root = tree->rootContext();
    BYTE* picture = tree->pictures()[0].context;

    struct Case {
        // The text is also searched for in the trace, as in "getImage ran out of memory", so it is
        // not a free label.
        const char* entry;  // as traced when memory runs out
        std::function<HRESULT()> run;
    } cases[] = {
        {"getImage",
         [&] {
             BYTE* data = nullptr;
             LONG size = 0;
             const HRESULT hr = camera_->getImage(picture, &data, &size, nullptr);
             // LocalFree accepts null, so this line serves a failed call as well as one that
             // handed out data.
             LocalFree(data);
             return hr;
         }},
        {"deleteObject", [&] { return camera_->deleteItem(picture); }},
        {"updateItemSize", [&] { return camera_->updateItemSize(picture); }},
        {"initDeviceProperties", [&] { return camera_->initDeviceProperties(root); }},
        {"readItemProperties",
         [&] {
             const PROPSPEC spec{PRSPEC_PROPID, {WIA_DPC_EXPOSURE_MODE}};
             return camera_->readItemProperties(root, 0, 1, &spec);
         }},
        {"enumCamFiles",
         [&] {
             LONG deviceError = 0;
             // The build returns a pointer and not a result, so null is mapped to E_FAIL. Tree
             // takes over the reference if there is one. A rebuild unlinks the tree that the other
             // cases work on, so this case stands last.
             const Tree rebuilt(camera_->buildImageTree(nullptr, &deviceError));
             return rebuilt.built() ? S_OK : E_FAIL;
         }},
    };
    for (const Case& c : cases) {
        for (const Kind kind : {Kind::CameraError, Kind::OutOfMemory}) {
            SCOPED_TRACE(std::string(c.entry) + ", " + name(kind));
            const std::size_t first = script_->calls.size();
            failNext(kind);
            qvtrace::Capture trace;
            std::string thrown;
            const std::optional<HRESULT> result = call(c.run, thrown);
            // Disarmed before the checks, so that the failure can't reach into the next round.
            healed();
            EXPECT_EQ(result, std::optional<HRESULT>(E_FAIL)) << thrown;
            // An entry point that refused its arguments would answer E_FAIL too. A recorded call
            // proves that the failure came from the camera.
            EXPECT_GT(script_->calls.size(), first) << "the camera was reached";
#if defined(QV_TRACING)
            if (kind == Kind::OutOfMemory) {
                EXPECT_TRUE(trace.contains(std::string(c.entry) + " ran out of memory"));
            }
#endif
        }
    }
}

TEST_F(EntryFailure, AFailingCloseOfThePreviousSessionStillOpensTheNext) {
    for (const Kind kind : {Kind::CameraError, Kind::OutOfMemory}) {
        SCOPED_TRACE(name(kind));
        ASSERT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"first"), S_OK);
        // Armed only after the first initialization succeeded. The next call is then the close
        // that precedes the second open.
        failNext(kind);  // the previous object's closeSession
        std::string thrown;
        const std::optional<HRESULT> result = call(
            [&] { return camera_->stiInitialize(nullptr, nullptr, nullptr, u"second"); }, thrown);
        healed();
        EXPECT_EQ(result, std::optional<HRESULT>(S_OK)) << thrown;
        // One protocol object is alive, the one made for the second port. A close that failed must
        // not keep the old one.
        EXPECT_EQ(script_->made - script_->destroyed, 1) << "the previous object is gone";
        EXPECT_EQ(script_->calls.back(), "openSession");
    }
    // The destructor's close fails too: the camera still goes, nothing escapes.
    for (const Kind kind : {Kind::CameraError, Kind::OutOfMemory}) {
        SCOPED_TRACE(name(kind));
        // A fresh script starts its numbering at 1: openSession is call 1, so call 2 is the
        // destructor's closeSession.
        auto script = std::make_shared<CameraScript>();
        auto camera = std::make_unique<PtpCamera>(factoryFor(script));
        ASSERT_EQ(camera->stiInitialize(nullptr, nullptr, nullptr, u"port"), S_OK);
        if (kind == Kind::CameraError) {
            script->failAtCall = 2;
        } else {
            script->outOfMemoryAtCall = 2;
        }
        // An exception leaving the destructor would end the whole test program, so getting past
        // this line is itself part of the check.
        camera.reset();
        EXPECT_EQ(script->calls, (std::vector<std::string>{"openSession", "closeSession"}));
        EXPECT_EQ(script->made, script->destroyed);
    }
}

}  // namespace
}  // namespace cameratest
