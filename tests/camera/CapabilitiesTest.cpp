// Capabilities, commands and the notification worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camera/CapabilityTable.h"
#include "platform/trace/TraceCapture.h"
#include "platform/win32/windows.h"
#include "tests/camera/CameraFixture.h"
#include "tests/platform/Win32NamedChild.h"

namespace cameratest {
namespace {

// Tests the capability table that a camera object hands to the WIA service, the refusal of device
// commands and the lifetime of the notification worker. The connect event's flags depend on
// whether a named mutex exists, so each test first moves into an object namespace made from its
// own name, and mutexes made by tests running beside it stay out of sight. The tests create and
// close that mutex, query again and compare flags, first on one thread and then on many. The
// worker is followed through the count of open handles and, where tracing is built in, through its
// trace lines.
class Capabilities : public CameraTest {
protected:
    // The namespace is chosen before the base SetUp runs, so a named object opened from there on
    // already falls inside it.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        qvtest::useOwnObjectNamespace(std::string("caps-") + info->name());
        CameraTest::SetUp();
    }
    // The reverse order of SetUp: the base is taken down while the test's namespace still applies,
    // and only then is the variable removed, so that it does not carry over into the next test of
    // this process.
    void TearDown() override {
        CameraTest::TearDown();
        ::unsetenv("QVWIN32_OBJECT_NAMESPACE");
    }
};

// The flags are a bit set, 1 for commands and 2 for events, so 3 asks for both and the events then
// come before the command. A value with an unknown bit is refused whole, not masked: -1 contains
// both known bits and still gives E_INVALIDARG.
TEST_F(Capabilities, FlagsSelectCommandsEventsOrBoth) {
    struct Case {
        LONG flags;
        HRESULT result;
        std::vector<GUID> guids;
    } cases[] = {
        {0, E_INVALIDARG, {}},
        {WIA_DEVICE_COMMANDS, S_OK, {WIA_CMD_SYNCHRONIZE}},
        {WIA_DEVICE_EVENTS, S_OK, {WIA_EVENT_DEVICE_CONNECTED, WIA_EVENT_DEVICE_DISCONNECTED}},
        {3, S_OK, {WIA_EVENT_DEVICE_CONNECTED, WIA_EVENT_DEVICE_DISCONNECTED, WIA_CMD_SYNCHRONIZE}},
        {4, E_INVALIDARG, {}},
        {-1, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        [&] {  // a failed ASSERT ends this case only
            // The outputs start with values that no answer would produce, the sentinel's address
            // and -7, so a refused call that wrote to either of them shows up.
            WIA_DEV_CAP_DRV sentinel{};
            WIA_DEV_CAP_DRV* table = &sentinel;
            LONG count = -7;
            EXPECT_EQ(camera_->getCapabilities(c.flags, &table, &count), c.result);
            if (c.result != S_OK) {
                EXPECT_EQ(table, &sentinel) << "left untouched";
                EXPECT_EQ(count, -7);
                return;
            }
            // This must be an ASSERT: the loop below indexes c.guids by count, and a larger count
            // would read past its end.
            ASSERT_EQ(count, static_cast<LONG>(c.guids.size()));
            for (LONG i = 0; i < count; ++i) {
                EXPECT_TRUE(*table[i].guid == c.guids[i]) << i;
            }
        }();
    }
    WIA_DEV_CAP_DRV* table = nullptr;
    LONG count = 0;
    // With both bits set the layout is fixed: index 0 is the connect event, 1 the disconnect event
    // and 2 the command. No mutex exists in this test's namespace, so the connect event still has
    // its action flag.
    ASSERT_EQ(camera_->getCapabilities(3, &table, &count), S_OK);
    EXPECT_EQ(table[0].ulFlags, WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT);
    EXPECT_EQ(std::u16string(table[0].wszName), u"Device connected");
    EXPECT_EQ(std::u16string(table[0].wszDescription), u"Device connected");
    EXPECT_EQ(std::u16string(table[0].wszIcon), u"sti.dll,-1001");
    EXPECT_EQ(table[1].ulFlags, WIA_NOTIFICATION_EVENT);
    EXPECT_EQ(std::u16string(table[1].wszName), u"Device disconnected");
    EXPECT_EQ(std::u16string(table[1].wszIcon), u"sti.dll,-1001");
    EXPECT_EQ(table[2].ulFlags, 0u);
    EXPECT_EQ(std::u16string(table[2].wszName), u"Synchronize");
    EXPECT_EQ(std::u16string(table[2].wszIcon), u"sti.dll,-2000");
}

TEST_F(Capabilities, SuppressionMutexNameFollowsTheSystem) {
    struct Case {
        const char* system;
        DWORD platform;
        DWORD major;
        const char* name;
    } cases[] = {
        {"Windows 98", VER_PLATFORM_WIN32_WINDOWS, 4, "QviLumivaneSuppressWIAConnectMutex"},
        {"Windows ME", VER_PLATFORM_WIN32_WINDOWS, 4, "QviLumivaneSuppressWIAConnectMutex"},
        {"Windows NT 4.0", VER_PLATFORM_WIN32_NT, 4, "QviLumivaneSuppressWIAConnectMutex"},
        {"Windows 2000", VER_PLATFORM_WIN32_NT, 5, "Global\\QviLumivaneSuppressWIAConnectMutex"},
        {"Windows Vista", VER_PLATFORM_WIN32_NT, 6, "Global\\QviLumivaneSuppressWIAConnectMutex"},
    };
    for (const Case& c : cases) {
        OSVERSIONINFOA version{};
        version.dwPlatformId = c.platform;
        version.dwMajorVersion = c.major;
        EXPECT_STREQ(CapabilityTable::suppressionMutexName(&version), c.name) << c.system;
    }
    // Without version data the plain name is the fallback, so callers may pass null.
    EXPECT_STREQ(CapabilityTable::suppressionMutexName(nullptr),
                 "QviLumivaneSuppressWIAConnectMutex")
        << "version unknown";
}

TEST_F(Capabilities, TheSuppressionMutexMakesTheConnectEventANotification) {
    // Asks anew each time, because the answer follows the mutex at the moment of the call. With
    // events alone selected, the connect event is the first entry.
    auto connectedFlags = [&] {
        WIA_DEV_CAP_DRV* table = nullptr;
        LONG count = 0;
        EXPECT_EQ(camera_->getCapabilities(WIA_DEVICE_EVENTS, &table, &count), S_OK);
        return table[0].ulFlags;
    };
    // 3 is notification (1) plus action (2); under suppression only the 1 remains. The sequence
    // through this test is 3, 3, 1, 3.
    EXPECT_EQ(connectedFlags(), 3u);
    // The plain name is not the one this system looks for.
    HANDLE plain = CreateMutexA(nullptr, FALSE, CapabilityTable::kSuppressionMutex);
    EXPECT_EQ(connectedFlags(), 3u);
    HANDLE suppress = CreateMutexA(nullptr, FALSE, CapabilityTable::kGlobalSuppressionMutex);
    ASSERT_NE(suppress, nullptr);
    // Counted after both mutexes exist, so the comparison below sees only what the query itself
    // opens and fails to close.
    const LiveCounts during;
    EXPECT_EQ(connectedFlags(), 1u);
    EXPECT_EQ(LiveCounts().handles, during.handles) << "the probe's handle is closed";
    CloseHandle(suppress);
    CloseHandle(plain);
    // Closing the last handle destroys the mutex, and with it the suppression. What counts is that
    // the name exists, not that somebody owns the mutex: it was created unowned.
    EXPECT_EQ(connectedFlags(), 3u);
}

// Threads asking at once, from several camera objects, while another program
// creates and closes the mutex: an answer never changes under the thread
// that received it.
TEST_F(Capabilities, ConcurrentQueriesNeverSeeAnotherThreadsRewrite) {
    // A second camera object on the same script. Threads 0 and 2 ask camera_, threads 1 and 3 ask
    // this one, so state shared between objects is exercised as well as state within one.
    PtpCamera other(factoryFor(script_));
    std::atomic<bool> stop{false};
    std::atomic<int> changed{0};
    std::atomic<int> queries{0};
    std::thread toggler([&] {
        // The yields give the askers a chance to run both while the mutex exists and while it does
        // not, so both answers can turn up during the run.
        while (!stop) {
            HANDLE mutex = CreateMutexA(nullptr, FALSE, CapabilityTable::kGlobalSuppressionMutex);
            std::this_thread::yield();
            CloseHandle(mutex);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        PtpCamera& camera = t % 2 == 0 ? *camera_ : other;
        askers.emplace_back([&camera, &changed, &queries] {
            for (int i = 0; i < 400; ++i) {
                WIA_DEV_CAP_DRV* table = nullptr;
                LONG count = 0;
                if (camera.getCapabilities(3, &table, &count) != S_OK) {
                    ++changed;
                    continue;
                }
                // The first reading is the reference. The 20 further looks, with a yield before
                // each, leave time for another thread's query to rewrite the entry. Both 1 and 3
                // are right answers, depending on the mutex; another value would be a half-made
                // one.
                const ULONG seen = table[0].ulFlags;
                for (int look = 0; look < 20; ++look) {
                    std::this_thread::yield();
                    if (table[0].ulFlags != seen || (seen != 1 && seen != 3)) {
                        ++changed;
                        break;
                    }
                }
                // Reached only after a successful call, so the total is 4 threads times 400 rounds
                // = 1600 when none failed.
                ++queries;
            }
        });
    }
    for (auto& asker : askers) {
        asker.join();
    }
    // Set only after the askers have joined, so the mutex keeps changing for as long as queries
    // run.
    stop = true;
    toggler.join();
    EXPECT_EQ(queries.load(), 1600);
    EXPECT_EQ(changed.load(), 0);
}

// The table handed to the service outlives the thread that asked for it:
// threads that come after (and may reuse its memory) and the mutex's
// changes leave that answer as it was given.
TEST_F(Capabilities, AnAnswerOutlivesTheThreadThatAskedForIt) {
    WIA_DEV_CAP_DRV* given = nullptr;
    // Joined at once, so the thread is gone before its answer is read. A failed ASSERT in the
    // lambda leaves only the lambda, which is why the pointer is checked again after the join.
    std::thread([&] {
        LONG count = 0;
        ASSERT_EQ(camera_->getCapabilities(3, &given, &count), S_OK);
    }).join();
    ASSERT_NE(given, nullptr);
    // Created after the first answer, so that one holds 3 while the four later threads must get 1.
    // Were the storage shared or reused, the later 1 would appear in the first table.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CapabilityTable::kGlobalSuppressionMutex);
    for (int i = 0; i < 4; ++i) {
        std::thread([&] {
            WIA_DEV_CAP_DRV* table = nullptr;
            LONG count = 0;
            ASSERT_EQ(camera_->getCapabilities(3, &table, &count), S_OK);
            EXPECT_EQ(table[0].ulFlags, ULONG{WIA_NOTIFICATION_EVENT});
        }).join();
    }
    CloseHandle(mutex);
    EXPECT_TRUE(*given[0].guid == WIA_EVENT_DEVICE_CONNECTED);
    EXPECT_EQ(given[0].ulFlags, ULONG{WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT});
    EXPECT_EQ(std::u16string(given[1].wszName), u"Device disconnected");
    EXPECT_TRUE(*given[2].guid == WIA_CMD_SYNCHRONIZE);
}

TEST_F(Capabilities, CommandsAreNotSupported) {
    for (const GUID& command : {WIA_CMD_TAKE_PICTURE, WIA_CMD_SYNCHRONIZE, GUID_NULL}) {
        // A made-up non-null pointer, never dereferenced: it shows that the refused command still
        // sets the item output to null. The call after the loop shows that null outputs are
        // accepted too.
        IWiaDrvItem* item = reinterpret_cast<IWiaDrvItem*>(0x1234);
        LONG error = 0;
        EXPECT_EQ(camera_->deviceCommand(nullptr, 0, &command, &item, &error), E_NOTIMPL);
        EXPECT_EQ(item, nullptr);
    }
    EXPECT_EQ(camera_->deviceCommand(nullptr, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_TRUE(script_->calls.empty()) << "no command reaches the camera";
}

TEST_F(Capabilities, OneWorkerPerStartAndItsHandleIsClosed) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Taken after the event was created, so the event's own handle is part of the baseline and a
    // difference of 1 is the worker's.
    const LiveCounts start;
    qvtrace::Capture trace;
    // Null and INVALID_HANDLE_VALUE both mean stop, and both succeed when no worker is running.
    EXPECT_EQ(camera_->setNotificationHandle(nullptr), S_OK) << "nothing to stop";
    EXPECT_EQ(camera_->setNotificationHandle(INVALID_HANDLE_VALUE), S_OK);
    EXPECT_EQ(LiveCounts().handles, start.handles);

    EXPECT_EQ(camera_->setNotificationHandle(event), S_OK);
    EXPECT_EQ(LiveCounts().handles, start.handles + 1) << "the worker's handle";
    EXPECT_EQ(camera_->setNotificationHandle(event), S_OK);
    EXPECT_EQ(LiveCounts().handles, start.handles + 1) << "no second worker";
    EXPECT_EQ(camera_->setNotificationHandle(nullptr), S_OK);
    EXPECT_EQ(LiveCounts().handles, start.handles);
#if defined(QV_TRACING)
    // Read before the worker is started again further down, so the two calls with the event above
    // must have left exactly one creation line.
    std::size_t creating = 0;
    bool workerRan = false;
    for (const std::string& line : trace.lines()) {
        creating += line.find("Creating Notification thread") != std::string::npos;
        workerRan |= line.find("runNotificatinoThread") != std::string::npos;
    }
    EXPECT_EQ(creating, 1u);
    EXPECT_TRUE(workerRan) << "the worker ran on its small stack";
    EXPECT_TRUE(trace.contains("Stopping Notification thread"));
#endif

    // Destroyed while a worker handle is held: the handle goes with it.
    EXPECT_EQ(camera_->setNotificationHandle(event), S_OK);
    // The event is closed only after the camera is gone, so the worker never outlives the event it
    // was given, and the baseline, which includes the event, still applies.
    camera_.reset();
    EXPECT_EQ(LiveCounts().handles, start.handles);
    CloseHandle(event);
}

}  // namespace
}  // namespace cameratest
