// COM memory, the write probe, interlocked operations, modules and system
// information of the Win32 stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/win32/FaultInjection.h"
#include "platform/win32/windows.h"

namespace {

// Live strings are counted against the value found at the start, so strings that other code still
// holds do not upset the result.
TEST(Win32ComMemoryTest, BstrKeepsItsLengthAndCountsWhileAlive) {
    const long before = win32::liveBstrCount();
    BSTR text = SysAllocString(u"Picture 1");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 9u);
    EXPECT_EQ(std::u16string(text), u"Picture 1");
    // A zero sits between the letters: a search for the terminator would give 1, the stored length
    // gives 3. Index 3, just past the counted characters, must hold the added terminator.
    const char16_t embedded[] = {u'a', 0, u'b'};
    BSTR counted = SysAllocStringLen(embedded, 3);
    EXPECT_EQ(SysStringLen(counted), 3u) << "the length is stored, not searched";
    EXPECT_EQ(counted[3], 0);
    // With no source text the length alone decides the size, so the string still reports 4
    // characters.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(blank), 4u);
    EXPECT_EQ(blank[0], 0);
    EXPECT_EQ(win32::liveBstrCount(), before + 3);
    SysFreeString(text);
    SysFreeString(counted);
    SysFreeString(blank);
    // Freeing null must leave the counter alone: three allocations and three real frees bring it
    // back exactly to its start.
    SysFreeString(nullptr);
    EXPECT_EQ(win32::liveBstrCount(), before);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(Win32ComMemoryTest, TaskMemoryCountsWhileAlive) {
    const long before = win32::liveTaskMemCount();
    void* block = CoTaskMemAlloc(120);
    // A request for zero bytes still yields a block of its own, distinct from the other, counted
    // as live and freed like it.
    void* empty = CoTaskMemAlloc(0);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(block, empty);
    std::memset(block, 0xEE, 120);
    EXPECT_EQ(win32::liveTaskMemCount(), before + 2);
    CoTaskMemFree(block);
    CoTaskMemFree(empty);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(win32::liveTaskMemCount(), before);
}

// An injected fault is a countdown: the given number of calls return null, then allocation works
// again. Each count armed here is used up before the test ends, so none is left for a later test.
TEST(Win32ComMemoryTest, InjectedFaultsFailTheNextCallsOnly) {
    win32::injectFault(win32::Fault::SysAllocString, 1);
    EXPECT_EQ(SysAllocString(u"x"), nullptr);
    BSTR text = SysAllocString(u"x");
    EXPECT_NE(text, nullptr);
    SysFreeString(text);
    win32::injectFault(win32::Fault::CoTaskMemAlloc, 2);
    EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
    EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
    void* block = CoTaskMemAlloc(8);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
}

TEST(Win32ProbeTest, IsBadWritePtrTellsWritableFromNot) {
    // The page size is asked of the system because mprotect and munmap work on whole pages.
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Three pages: writable, read-only, writable.
    auto* pages = static_cast<BYTE*>(
        mmap(nullptr, 3 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + pageSize, pageSize, PROT_READ), 0);
    int onStack = 0;
    // Static, so that it lies in the program's data and not on the stack like the variable above.
    static int inData = 0;
    // Each row pairs a range with the expected verdict. A range is bad if any byte of it cannot be
    // written: starting 2 bytes before the read-only page with 4 bytes, 2 are writable and 2 are
    // not. Zero bytes touch nothing, so even null passes, and the largest length makes the end
    // address overflow.
    struct Case {
        const char* what;
        void* pointer;
        UINT_PTR bytes;
        BOOL bad;
    } cases[] = {
        {"stack", &onStack, sizeof onStack, FALSE},
        {"data", &inData, sizeof inData, FALSE},
        {"whole first page", pages, static_cast<UINT_PTR>(pageSize), FALSE},
        {"null", nullptr, 4, TRUE},
        {"zero bytes anywhere", nullptr, 0, FALSE},
        {"read-only page", pages + pageSize, 4, TRUE},
        {"running into the read-only page", pages + pageSize - 2, 4, TRUE},
        {"code", reinterpret_cast<void*>(&IsBadWritePtr), 4, TRUE},
        {"wrapping around", pages, ~static_cast<UINT_PTR>(0), TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsBadWritePtr(c.pointer, c.bytes), c.bad) << c.what;
    }
    // Fresh anonymous pages read as zero, so the first bytes must still be zero after the probe
    // has covered the whole page.
    EXPECT_EQ(std::memcmp(pages, std::string(4, '\0').data(), 4), 0) << "the probe writes nothing";
    // Only the third page goes here; the first two are released together at the end.
    munmap(pages + 2 * pageSize, pageSize);  // unmapped now: a hole
    EXPECT_EQ(IsBadWritePtr(pages + 2 * pageSize, 1), TRUE);
    munmap(pages, 2 * pageSize);
}

// Increment and decrement return the new value, while both exchanges return the value held before.
TEST(Win32InterlockedTest, OperationsReturnTheDocumentedValues) {
    LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(value, 9);
    // The last argument is the value compared with: 8 differs from 9, so 1 is not stored. With 9
    // below it matches and 1 is stored.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9) << "no match: unchanged";
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
}

TEST(Win32ModuleTest, SystemDirectoryAndLibraries) {
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(directory), length);
    // On success the result leaves out the terminator. When the buffer is too small it is the size
    // to allocate, terminator included, hence one more.
    char tiny[2];
    EXPECT_EQ(GetSystemDirectoryA(tiny, sizeof tiny), length + 1) << "the size needed";

    // The variable takes effect on the very next call, so it is not read just once. The new path
    // has 10 characters.
    setenv("QV_SYSTEM_DIRECTORY", "/elsewhere", 1);
    EXPECT_EQ(GetSystemDirectoryA(directory, MAX_PATH), 10u);
    EXPECT_STREQ(directory, "/elsewhere");
    setenv("QV_SYSTEM_DIRECTORY", "relative/dir", 1);
    EXPECT_EQ(GetSystemDirectoryA(directory, MAX_PATH), length) << "a relative one is ignored";
    // Removed so that later tests in this process see the default directory again.
    unsetenv("QV_SYSTEM_DIRECTORY");

    // Backslashes separate directories, as on Windows.
    std::string libc = "/lib/x86_64-linux-gnu\\libc.so.6";
    HMODULE module = LoadLibraryA(libc.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "strlen"), nullptr);
    // Cleared first, so the error checked below must come from the failed lookup.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "noSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(FreeLibrary(module), TRUE);
    EXPECT_EQ(LoadLibraryA("/no/such/library.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // The handle is a made-up number, which shows that the call succeeds without a loaded module
    // behind it.
    EXPECT_EQ(DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(0x1000)), TRUE);
}

TEST(Win32SystemTest, VersionAndTime) {
    // Zero-initialised, so the size field is 0 and the first call must refuse the structure.
    OSVERSIONINFOA info{};
    EXPECT_EQ(GetVersionExA(&info), FALSE) << "size not set";
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(GetVersionExA(&info), TRUE);
    // Version 5.1 on the NT platform is what Windows XP reports.
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

    SYSTEMTIME now{};
    GetSystemTime(&now);
    // Both clocks are read in UTC. The C structure counts years from 1900, and both count weekdays
    // from Sunday as 0.
    const time_t seconds = time(nullptr);
    tm parts{};
    gmtime_r(&seconds, &parts);
    EXPECT_EQ(now.wYear, parts.tm_year + 1900);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LT(now.wMilliseconds, 1000);
    EXPECT_EQ(now.wDayOfWeek, parts.tm_wday);
}

}  // namespace
