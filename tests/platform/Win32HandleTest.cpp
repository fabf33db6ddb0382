/*
 * Checks the handle table and the Win32 calls built on it, by planting a probe object in the
 * process-wide table and watching when it is destroyed and which calls turn it down. The probe
 * derives straight from KernelObject and is neither event, thread nor file, so it serves as a
 * handle of the wrong kind. Refusals are judged by the returned value first and by GetLastError
 * straight after it, before another call can replace the error. One test covers LocalAlloc and
 * LocalFree instead of handles.
 */
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "platform/win32/windows.h"

namespace {

class Probe : public win32::KernelObject {
public:
    explicit Probe(bool& destroyed) : destroyed_(destroyed) {}
    ~Probe() override { destroyed_ = true; }

private:
    // Refers to a local of the test, which must outlive the last shared_ptr to the probe; the
    // tests therefore declare the flag before the insert.
    bool& destroyed_;
};

}  // namespace

TEST(Win32Handles, ObjectLivesWhileAHandleOrAUserHoldsIt) {
    bool destroyed = false;
    auto& table = win32::HandleTable::instance();
    HANDLE handle = table.insert(std::make_shared<Probe>(destroyed));
    // The result shares ownership, so the probe survives CloseHandle, which drops the table's
    // reference, until this one is reset.
    auto inUse = table.lookup(handle);
    ASSERT_NE(inUse, nullptr);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(destroyed);
    inUse.reset();
    EXPECT_TRUE(destroyed);
}

TEST(Win32Handles, ClosedAndUnknownHandlesAreInvalid) {
    bool destroyed = false;
    HANDLE handle = win32::HandleTable::instance().insert(std::make_shared<Probe>(destroyed));
    ASSERT_TRUE(CloseHandle(handle));
    // Cleared so that the error checked below can only come from the second CloseHandle.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Starts at a nonzero value so that the 0 expected later proves ReadFile resets the count even
    // when it refuses the handle.
    DWORD read = 99;
    char byte;
    EXPECT_FALSE(ReadFile(handle, &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32Handles, NonFileObjectsRefuseFileOperations) {
    bool destroyed = false;
    HANDLE handle = win32::HandleTable::instance().insert(std::make_shared<Probe>(destroyed));
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(handle, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(handle);
}

TEST(Win32Memory, LocalAllocZeroesOnRequestAndFreesToNull) {
    auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(block[i], 0);
    }
    EXPECT_EQ(LocalFree(block), nullptr);
    // A request for zero bytes still yields a real block, distinct from failure, and it has to be
    // freed like any other.
    void* empty = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr);
    LocalFree(empty);
}

TEST(Win32Handles, EachCallTakesOnlyTheKindsOfObjectItActsOn) {
    bool destroyed = false;
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 7; }, nullptr, 0, nullptr);
    HANDLE plain = win32::HandleTable::instance().insert(std::make_shared<Probe>(destroyed));
    ASSERT_NE(event, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);

    struct Row {
        const char* call;
        bool (*accepts)(HANDLE);
        bool event, thread, plain;
    };
    // Rows run in this order on the same handles: ResetEvent leaves the event unsignalled, so the
    // zero wait after it returns WAIT_TIMEOUT. That still counts as accepted, since only
    // WAIT_FAILED means refusal.
    const Row rows[] = {
        {"SetEvent", [](HANDLE h) { return SetEvent(h) != FALSE; }, true, false, false},
        {"ResetEvent", [](HANDLE h) { return ResetEvent(h) != FALSE; }, true, false, false},
        {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_FAILED; },
         true, true, false},
        {"GetExitCodeThread",
         [](HANDLE h) {
             DWORD code = 0;
             return GetExitCodeThread(h, &code) != FALSE;
         },
         false, true, false},
        {"ReleaseMutex", [](HANDLE h) { return ReleaseMutex(h) != FALSE; }, false, false, false},
        {"MapViewOfFile",
         [](HANDLE h) { return MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0) != nullptr; }, false, false,
         false},
        {"ReadFile",
         [](HANDLE h) {
             char byte = 0;
             DWORD read = 0;
             return ReadFile(h, &byte, 1, &read, nullptr) != FALSE;
         },
         false, false, false},
    };
    for (const Row& row : rows) {
        for (const auto& [handle, expected, kind] :
             {std::tuple{event, row.event, "event"}, std::tuple{thread, row.thread, "thread"},
              std::tuple{plain, row.plain, "plain object"}}) {
            SetLastError(ERROR_SUCCESS);
            const bool accepted = row.accepts(handle);
            EXPECT_EQ(accepted, expected) << row.call << " on a " << kind;
            // A call that refuses an object it should accept has already been reported above, and
            // its error code is not prescribed.
            if (!accepted && !expected) {
                EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << row.call << " on a " << kind;
            }
        }
    }
    CloseHandle(event);
    CloseHandle(thread);
    CloseHandle(plain);
}
