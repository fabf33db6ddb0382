// Events, threads, critical sections and waiting on them.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/windows.h"

namespace {

// Waits with a timeout of 0 only poll, so each one reports the event's state at that moment
// without blocking. A successful poll uses up the signal, which is why the second in a row times
// out.
TEST(Win32EventTest, AutoResetReleasesOneWaitAndResets) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(SetEvent(event), TRUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "reset by the wait";
    EXPECT_EQ(SetEvent(event), TRUE);
    EXPECT_EQ(ResetEvent(event), TRUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CloseHandle(event), TRUE);
    // Once closed, the handle must be refused by setting and by waiting alike, and the wait must
    // report failure, not a timeout.
    EXPECT_EQ(SetEvent(event), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
}

// Created signalled and with manual reset, the event satisfies any number of waits until
// ResetEvent is called.
TEST(Win32EventTest, ManualResetStaysSignalled) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr) << "names not offered";
}

// Shared by the test and its worker thread. It lives on the test's stack, so the test has to wait
// for the thread to end before returning.
struct Handoff {
    HANDLE go;
    HANDLE done;
    std::atomic<int> steps{0};
};

DWORD worker(LPVOID parameter) {
    auto* handoff = static_cast<Handoff*>(parameter);
    // The limit keeps a lost signal from hanging the run. Exit code 1 then tells this apart from
    // the normal 42.
    if (WaitForSingleObject(handoff->go, 10000) != WAIT_OBJECT_0) {
        return 1;
    }
    // The step is counted before done is set, so a test that has waited for done sees it.
    ++handoff->steps;
    SetEvent(handoff->done);
    return 42;
}

TEST(Win32ThreadTest, ThreadsSignalTheirHandleWhenTheyEnd) {
    Handoff handoff;
    handoff.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    handoff.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, worker, &handoff, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The worker cannot end before go is set, so this timeout and the STILL_ACTIVE below do not
    // depend on how the threads are scheduled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_EQ(GetExitCodeThread(thread, &code), TRUE);
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(handoff.go);
    EXPECT_EQ(WaitForSingleObject(handoff.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(GetExitCodeThread(thread, &code), TRUE);
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(handoff.steps.load(), 1);
    CloseHandle(thread);
    CloseHandle(handoff.go);
    CloseHandle(handoff.done);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

struct Counter {
    CRITICAL_SECTION section;
    long value = 0;
};

DWORD addMany(LPVOID parameter) {
    auto* counter = static_cast<Counter*>(parameter);
    for (int i = 0; i < 20000; ++i) {
        // The guard covers one iteration and releases the section at its end, so the two threads
        // compete for it 20000 times each.
        win32::CriticalSectionGuard guard(counter->section);
        // A non-atomic read-modify-write: lost updates without the lock.
        const long seen = counter->value;
        counter->value = seen + 1;
    }
    return 0;
}

TEST(Win32CriticalSectionTest, SerialisesThreadsAndIsReentrant) {
    Counter counter;
    InitializeCriticalSection(&counter.section);
    HANDLE threads[2];
    for (HANDLE& thread : threads) {
        thread = CreateThread(nullptr, 0, addMany, &counter, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    // Both threads must have ended before value is read without the lock and before the section is
    // deleted.
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    // Two threads adding 20000 each give 40000; a single lost update would make it less.
    EXPECT_EQ(counter.value, 40000);
    EnterCriticalSection(&counter.section);
    EnterCriticalSection(&counter.section);  // the owner may enter again
    // Each entry needs a leave of its own before the section is free.
    LeaveCriticalSection(&counter.section);
    LeaveCriticalSection(&counter.section);
    DeleteCriticalSection(&counter.section);
}

}  // namespace
