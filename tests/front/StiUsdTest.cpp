// IStiUSD: capabilities, status, notifications, diagnostics and error queries.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/wiahost/StiDeviceControl.h"
#include "platform/trace/TraceCapture.h"
#include "tests/front/ModuleFixture.h"

namespace fronttest {
namespace {

using testcamera::Slot;

// Exercises the device object's IStiUSD calls against the camera double. Each test starts with a
// fresh device object; those that need a camera first pass it a device control naming a port.
// Tests set the double's connection state or results under its lock, then check return codes and
// which fields were written, often by filling a structure with a known byte beforehand. A connect
// notification enters through wia_, is turned into a pending event by a status query, and is then
// handed out by GetNotificationData. Two tests make such calls from two threads at once.
class StiUsdTest : public ModuleFixture {
protected:
    // The base set-up loads the module and gets the factory that createDevice needs, so it has to
    // run first.
    void SetUp() override {
        ModuleFixture::SetUp();
        createDevice();
    }
    void initialize(const char16_t* port) {
        auto* control = wiahost::StiDeviceControl::create(port);
        initializeResult_ = sti_->Initialize(control, STI_VERSION_REAL, nullptr);
        // Drops the creator's reference; from here the control lives on the reference the device
        // object took, if it kept the control.
        control->Release();
    }
    HRESULT initializeResult_ = E_UNEXPECTED_TEST;
    static constexpr HRESULT E_UNEXPECTED_TEST = static_cast<HRESULT>(0x8000FFFF);
};

// A page the process may read but not write.
class ReadOnlyPage {
public:
    // mmap reports failure as MAP_FAILED rather than null, so a user of this class compares get()
    // with that value first.
    ReadOnlyPage() { page_ = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); }
    ~ReadOnlyPage() { munmap(page_, 4096); }
    void* get() const { return page_; }

private:
    void* page_;
};

TEST_F(StiUsdTest, CapabilitiesAreFixed) {
    STI_USD_CAPS caps;
    // The fill makes sure that the values checked below were written by the call and not left over
    // from the stack.
    std::memset(&caps, 0xAB, sizeof caps);
    EXPECT_EQ(sti_->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps.dwVersion, 2u);
    EXPECT_EQ(caps.dwGenericCaps, 1u);
}

TEST_F(StiUsdTest, StatusReportsTheCameraAndClearsOnlyThePendingBit) {
    // The uninitialized row must stay first: the rows share one device object, and once a later
    // row has initialized it there is no way back. The mask of 0 shows that the online state is
    // reported as 0 when it is not asked for, even with a connected camera.
    struct Case {
        bool initialized;
        bool connected;
        DWORD mask;
        DWORD expectedOnline;
    } cases[] = {
        {false, true, STI_DEVSTATUS_ONLINE_STATE, 0},
        {true, true, 0, 0},
        {true, true, STI_DEVSTATUS_ONLINE_STATE, STI_ONLINESTATE_OPERATIONAL},
        {true, false, STI_DEVSTATUS_ONLINE_STATE | STI_DEVSTATUS_EVENTS_STATE, 0},
    };
    for (const Case& c : cases) {
        if (c.initialized) {
            initialize(u"port");
        }
        {
            std::lock_guard<std::mutex> guard(testcamera::lock());
            script().connected = c.connected;
        }
        STI_DEVICE_STATUS status;
        std::memset(&status, 0x5A, sizeof status);
        status.StatusMask = c.mask;
        status.dwOnlineState = 0xFFFF;
        status.dwEventHandlingState = 0xFF;
        EXPECT_EQ(sti_->GetStatus(&status), S_OK);
        EXPECT_EQ(status.dwOnlineState, c.expectedOnline);
        // With no connect waiting, the pending bit alone is cleared, whether or not the mask asks
        // for events: 0xFF becomes 0xFB.
        EXPECT_EQ(status.dwEventHandlingState, 0xFFu & ~STI_EVENTHANDLING_PENDING);
        EXPECT_EQ(status.dwHardwareStatusCode, 0x5A5A5A5Au) << "no other field is written";
        EXPECT_EQ(status.dwPollingInterval, 0x5A5A5A5Au);
    }
}

TEST_F(StiUsdTest, StatusWithoutStructureIsRefused) {
    qvtrace::Capture capture;
    EXPECT_EQ(sti_->GetStatus(nullptr), E_INVALIDARG);
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("NULL parameter"));
#endif
}

TEST_F(StiUsdTest, StatusTracesTheOnlineState) {
#if !defined(QV_TRACING)
    GTEST_SKIP() << "tracing is compiled away";
#endif
    // Initialized before the capture starts, so the captured text comes from the status queries.
    initialize(u"port");
    qvtrace::Capture capture;
    STI_DEVICE_STATUS status{};
    status.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
    sti_->GetStatus(&status);
    EXPECT_TRUE(capture.contains("Device is Online"));
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        // Changed without a second Initialize: the status query has to ask the camera again rather
        // than repeat its earlier answer.
        script().connected = false;
    }
    sti_->GetStatus(&status);
    EXPECT_TRUE(capture.contains("No Device found"));
}

TEST_F(StiUsdTest, NoNotificationIsPendingAndNothingIsWritten) {
    STINOTIFY notify;
    std::memset(&notify, 0x77, sizeof notify);
    STINOTIFY before = notify;
    EXPECT_EQ(sti_->GetNotificationData(&notify), static_cast<HRESULT>(0x80070103));
    EXPECT_EQ(std::memcmp(&notify, &before, sizeof notify), 0);
    STI_DEVICE_STATUS status{};
    // Asking for events when no connect has arrived must not create one, so the read after this
    // query is refused like the first.
    status.StatusMask = STI_DEVSTATUS_EVENTS_STATE;
    EXPECT_EQ(sti_->GetStatus(&status), S_OK);
    EXPECT_EQ(status.dwEventHandlingState, 0u);
    EXPECT_EQ(sti_->GetNotificationData(&notify), static_cast<HRESULT>(0x80070103));
}

TEST_F(StiUsdTest, ConnectNotificationBecomesOnePendingEvent) {
    EXPECT_EQ(wia_->drvNotifyPnpEvent(&WIA_EVENT_DEVICE_CONNECTED, nullptr, 0), S_OK);
    STINOTIFY notify{};
    EXPECT_EQ(sti_->GetNotificationData(&notify), static_cast<HRESULT>(0x80070103))
        << "pending only once a status query has seen it";

    STI_DEVICE_STATUS status{};
    status.StatusMask = STI_DEVSTATUS_ONLINE_STATE;  // events not asked: the mark stays
    status.dwEventHandlingState = 0xFF;
    EXPECT_EQ(sti_->GetStatus(&status), S_OK);
    // The connect is still waiting, but since events were not asked for, the query just clears the
    // pending bit: 0xFF & ~0x04 = 0xFB.
    EXPECT_EQ(status.dwEventHandlingState, 0xFBu);

    status.StatusMask = STI_DEVSTATUS_EVENTS_STATE;
    status.dwEventHandlingState = 0xFF;
    EXPECT_EQ(sti_->GetStatus(&status), S_OK);
    // The field is assigned, not or-ed: starting from 0xFF, an or would have left 0xFF instead of
    // the pending bit alone.
    EXPECT_EQ(status.dwEventHandlingState, STI_EVENTHANDLING_PENDING) << "the whole field";
    status.dwEventHandlingState = 0xFF;
    EXPECT_EQ(sti_->GetStatus(&status), S_OK);
    EXPECT_EQ(status.dwEventHandlingState, 0xFBu) << "the mark was cleared";

    // Non-zero filling gives the check of the 64 data bytes its meaning: they must be zeroed by
    // the call.
    std::memset(&notify, 0x77, sizeof notify);
    EXPECT_EQ(sti_->GetNotificationData(&notify), S_OK);
    // The size is that of the whole structure: 4 bytes for dwSize, 16 for the GUID and 64 for the
    // data make 84.
    EXPECT_EQ(notify.dwSize, 84u);
    EXPECT_TRUE(notify.guidNotificationCode == WIA_EVENT_DEVICE_CONNECTED);
    const BYTE zero[64] = {};
    EXPECT_EQ(std::memcmp(notify.abNotificationData, zero, sizeof zero), 0);
    EXPECT_EQ(sti_->GetNotificationData(&notify), static_cast<HRESULT>(0x80070103))
        << "handed out once";
}

// Status queries and notification reads on two threads: every connect a
// status query reports pending is handed out whole, once.
TEST_F(StiUsdTest, PendingEventsCrossThreadsWholeAndOnce) {
    constexpr int kConnects = 2000;
    std::atomic<bool> reporting{true};
    std::atomic<int> handedOut{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        for (;;) {
            STINOTIFY notify{};
            if (sti_->GetNotificationData(&notify) == S_OK) {
                ++handedOut;
                if (notify.guidNotificationCode != WIA_EVENT_DEVICE_CONNECTED) {
                    ++torn;
                }
            } else if (!reporting) {
                break;
            }
        }
    });
    int reported = 0;
    for (int i = 0; i < kConnects; ++i) {
        wia_->drvNotifyPnpEvent(&WIA_EVENT_DEVICE_CONNECTED, nullptr, 0);
        STI_DEVICE_STATUS status{};
        status.StatusMask = STI_DEVSTATUS_EVENTS_STATE;
        EXPECT_EQ(sti_->GetStatus(&status), S_OK);
        // The status starts zeroed and the query asks for events, so a seen connect makes the
        // field exactly equal to the pending bit.
        if (status.dwEventHandlingState == STI_EVENTHANDLING_PENDING) {
            ++reported;
        }
        // The next connect waits for this one to be handed out, so none is
        // overwritten unread.
        while (reporting && handedOut < reported) {
            std::this_thread::yield();
        }
    }
    // Lowered after the last event was handed out. The join then makes the counters final before
    // they are compared.
    reporting = false;
    reader.join();
    EXPECT_EQ(reported, kConnects);
    EXPECT_EQ(handedOut.load(), kConnects);
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(StiUsdTest, DiagnosticClearsTheErrorInfoAndKeepsTheCodes) {
    STI_DIAG diag;
    std::memset(&diag, 0x33, sizeof diag);
    // The two codes differ from each other and from the 0x33 fill, so a swapped, cleared or
    // overwritten code would show.
    diag.dwBasicDiagCode = 7;
    diag.dwVendorDiagCode = 9;
    EXPECT_EQ(sti_->Diagnostic(&diag), S_OK);
    EXPECT_EQ(diag.dwStatusMask, 0u);
    EXPECT_EQ(diag.dwBasicDiagCode, 7u);
    EXPECT_EQ(diag.dwVendorDiagCode, 9u);
    const STI_ERROR_INFOW zero{};
    EXPECT_EQ(std::memcmp(&diag.sErrorInfo, &zero, sizeof zero), 0);
}

TEST_F(StiUsdTest, LastErrorQueriesProbeTheirBuffers) {
    ReadOnlyPage readOnly;
    ASSERT_NE(readOnly.get(), MAP_FAILED);
    DWORD lastError = 0xFFFF;
    EXPECT_EQ(sti_->GetLastError(&lastError), S_OK);
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(sti_->GetLastError(nullptr), E_INVALIDARG);
    // The page is readable and its address is not null, so this refusal requires a test for write
    // access.
    EXPECT_EQ(sti_->GetLastError(static_cast<DWORD*>(readOnly.get())), E_INVALIDARG);

    STI_ERROR_INFOW info;
    std::memset(&info, 0x44, sizeof info);
    EXPECT_EQ(sti_->GetLastErrorInfo(&info), S_OK);
    EXPECT_EQ(info.dwGenericError, 0u);
    // A terminator in the first character is enough to make the text empty; the rest of the buffer
    // is not checked.
    EXPECT_EQ(info.szExtendedErrorText[0], 0);
    EXPECT_EQ(info.dwSize, 0x44444444u) << "size and vendor error are left alone";
    EXPECT_EQ(info.dwVendorError, 0x44444444u);
    EXPECT_EQ(sti_->GetLastErrorInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(sti_->GetLastErrorInfo(static_cast<STI_ERROR_INFOW*>(readOnly.get())), E_INVALIDARG);
    // The last bytes of the structure must be writable too, not only the first.
    auto* straddling = reinterpret_cast<STI_ERROR_INFOW*>(static_cast<BYTE*>(readOnly.get()) - 100);
    EXPECT_EQ(sti_->GetLastErrorInfo(straddling), E_INVALIDARG);
}

TEST_F(StiUsdTest, FixedAnswers) {
    EXPECT_EQ(sti_->DeviceReset(), S_OK);
    EXPECT_EQ(sti_->LockDevice(), S_OK);
    EXPECT_EQ(sti_->UnLockDevice(), S_OK);
    DWORD bytes = 0;
    // Null buffers are passed on purpose: the answer is E_NOTIMPL, not a complaint about the
    // arguments.
    EXPECT_EQ(sti_->Escape(0, nullptr, 0, nullptr, 0, &bytes), E_NOTIMPL);
    EXPECT_EQ(sti_->RawReadData(nullptr, &bytes, nullptr), E_NOTIMPL);
    EXPECT_EQ(sti_->RawWriteData(nullptr, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(sti_->RawReadCommand(nullptr, &bytes, nullptr), E_NOTIMPL);
    EXPECT_EQ(sti_->RawWriteCommand(nullptr, 0, nullptr), E_NOTIMPL);
}

TEST_F(StiUsdTest, InitializePassesThePortAndKeepsTheControl) {
    // Refused before the camera is reached, which the single recorded stiInitialize call further
    // down confirms.
    EXPECT_EQ(sti_->Initialize(nullptr, STI_VERSION_REAL, nullptr), E_INVALIDARG);
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        script().result(Slot::stiInitialize) = static_cast<HRESULT>(0x80070015);
    }
    auto* control = wiahost::StiDeviceControl::create(u"\\\\.\\Usbscan3");
    const HKEY key = reinterpret_cast<HKEY>(0x4242);
    EXPECT_EQ(sti_->Initialize(control, 0, key), static_cast<HRESULT>(0x80070015));
    // One reference is the test's and one the device object's: the control is kept even though the
    // camera's initialization failed and its code was returned.
    EXPECT_EQ(control->references(), 2);
    const auto sent = calls(Slot::stiInitialize);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, u"\\\\.\\Usbscan3");
    EXPECT_EQ(sent[0].key, key);
    EXPECT_EQ(sent[0].pointers[0], static_cast<const void*>(sti_.get()));
    EXPECT_NE(sent[0].pointers[1], nullptr) << "the module's instance handle";
    // Both interface pointers hold the same device object, so both must go before it gives up the
    // control.
    sti_.reset();
    wia_.reset();
    EXPECT_EQ(control->references(), 1) << "released with the device object";
    control->Release();
}

// A device control that counts its references and takes its time to drop
// one, so that concurrent Initialize calls overlap where the kept control is
// swapped.
class SlowReleaseControl final : public IStiDeviceControl {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    // Nothing is deleted at zero, because the test's vector owns these objects; a count that fell
    // too low can still be read afterwards. Sleeping before the decrement widens the window in
    // which two swaps can meet.
    ULONG STDMETHODCALLTYPE Release() override {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        return static_cast<ULONG>(--references);
    }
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
    HRESULT STDMETHODCALLTYPE GetMyDevicePortName(LPWSTR path, DWORD) override {
        // Copies five UTF-16 units, terminator included. The name must not be empty, or Initialize
        // would succeed without keeping the control and the test would exercise no swap.
        std::memcpy(path, u"port", sizeof u"port");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMyDeviceHandle(HANDLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMyDeviceOpenMode(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteToErrorLog(DWORD, LPCWSTR, DWORD) override { return E_NOTIMPL; }

    std::atomic<LONG> references{1};  // the test's own
};

TEST_F(StiUsdTest, ConcurrentInitializeKeepsOneReferenceOfEachControl) {
    constexpr int kPerThread = 300;
    // Declared ahead of the threads and sized once, so the addresses handed to Initialize stay
    // valid for as long as the device object may hold one.
    std::vector<SlowReleaseControl> controls(2 * kPerThread);
    {
        // Leaving this block joins both jthreads, so no Initialize call is still running when the
        // device object is released.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([this, &controls, t] {
                // Thread 0 takes the even indexes and thread 1 the odd ones, 300 each, so a
                // control is passed in exactly once.
                for (int i = t; i < 2 * kPerThread; i += 2) {
                    sti_->Initialize(&controls[i], STI_VERSION_REAL, nullptr);
                }
            });
        }
    }
    // Has to happen inside the test: the fixture's tear-down runs after the vector is destroyed,
    // and the device object would then release a control that no longer exists.
    sti_.reset();
    wia_.reset();
    // Each replaced control was released once, the last kept one with the
    // device object: none is left held, none released twice.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // The remaining 1 is the test's own reference. A result of 2 would mean a control still
        // held, and 0 one released twice.
        EXPECT_EQ(controls[i].references.load(), 1) << "control " << i;
    }
}

TEST_F(StiUsdTest, EmptyPortNameCreatesNothing) {
    auto* control = wiahost::StiDeviceControl::create(u"");
    EXPECT_EQ(sti_->Initialize(control, STI_VERSION_REAL, nullptr), S_OK);
    EXPECT_EQ(control->references(), 1) << "not kept";
    control->Release();
    EXPECT_EQ(script().created, 0);
    // Initialize reported success but made no camera, so there is none to take the handle and the
    // call fails.
    EXPECT_EQ(sti_->SetNotificationHandle(nullptr), E_FAIL);
}

TEST_F(StiUsdTest, PortNameFailureIsReturned) {
    // 300 characters do not fit the driver's 260: the control refuses.
    auto* control = wiahost::StiDeviceControl::create(std::u16string(300, u'x'));
    EXPECT_EQ(sti_->Initialize(control, STI_VERSION_REAL, nullptr),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    // Unlike a failed camera initialization, a failed port lookup leaves the control without an
    // extra reference.
    EXPECT_EQ(control->references(), 1);
    control->Release();
    EXPECT_EQ(script().created, 0);
}

TEST_F(StiUsdTest, NotificationHandleReachesTheCamera) {
    initialize(u"port");
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        // S_FALSE differs from the usual S_OK yet is still a success code, so getting it back
        // shows that the camera's own result is passed through.
        script().result(Slot::setNotificationHandle) = S_FALSE;
    }
    const HANDLE event = reinterpret_cast<HANDLE>(0x88);
    EXPECT_EQ(sti_->SetNotificationHandle(event), S_FALSE);
    const auto sent = calls(Slot::setNotificationHandle);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, event);
}

}  // namespace
}  // namespace fronttest
