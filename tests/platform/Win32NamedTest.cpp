/*
 * Exercises named mutexes and file mappings shared between handles, threads and real processes:
 * how names are mapped, how long objects live, who owns a mutex, who gets it next and what becomes
 * of objects whose holders were killed. The fixture puts a namespace for the test into the
 * environment, which child processes inherit, so parent and child resolve a name to the same
 * object. A child prints a line once it has reached the wanted state, and the test reads that line
 * before it acts. Objects that would outlast a test are swept by a later use of their namespace or
 * unlinked by hand.
 */
#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/platform/Win32NamedChild.h"

namespace {

class Win32Named : public ::testing::Test {
protected:
    // Has to come before the first named object or child process, as both take the namespace from
    // the environment at that moment.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        qvtest::useOwnObjectNamespace(std::string("named-") + info->name());
    }
    void TearDown() override { ::unsetenv(win32::kObjectNamespaceVariable); }
};

// The error starts at a failure value, so a successful conversion must itself write ERROR_SUCCESS.
// An empty result passes with whatever error it brings; the callers judge that case.
std::string shmName(const char* name) {
    DWORD error = ERROR_GEN_FAILURE;
    std::string result = win32::NamedObjectSpace::sharedMemoryName(name, error);
    EXPECT_EQ(error, result.empty() ? error : ERROR_SUCCESS);
    return result;
}

// Reads a whole 4096-byte mapping through a fresh handle; false when absent.
bool readMapping(const char* name, unsigned char (&bytes)[4096]) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr) {
        return false;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(view, nullptr);
    std::memcpy(bytes, view, sizeof bytes);
    // View and handle must both go, because either one would make this reader a holder and keep
    // the mapping alive after the holders under test have died.
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    return true;
}

}  // namespace

TEST_F(Win32Named, NamesBecomeSafeDistinctSharedMemoryNames) {
    ::unsetenv(win32::kObjectNamespaceVariable);
    // Without a namespace, Global turns into G, and the dot into a tilde and its hex code, ~2E.
    // Letters, digits and underscores stay as they are.
    EXPECT_EQ(shmName("Global\\QvZelphMutex__.__COM1"), "/qvwin32.G.QvZelphMutex__~2E__COM1");
    EXPECT_EQ(shmName("Local\\x"), shmName("x"));

    // Names that a careless mapping would merge. If a/b is escaped to a~2Fb, the literal a~2Fb
    // must come out differently; A and a must stay apart, and so must the Global and Local forms
    // of x.
    const char* names[] = {"Global\\a/b", "Global\\a~2Fb", "Global\\a\\b", "Global\\a.b",
                           "Global\\x",   "Local\\x",      "Global\\..",   "Global\\../../etc",
                           "Global\\A",   "Global\\a",     "Global\\a b",  "Global\\\xC3\xA9"};
    std::set<std::string> seen;
    for (const char* name : names) {
        const std::string mapped = shmName(name);
        ASSERT_FALSE(mapped.empty()) << name;
        // The search starts at 1 to skip the leading slash that a POSIX shared memory name begins
        // with. A further slash or a double dot could lead to a path outside /dev/shm.
        EXPECT_EQ(mapped.find('/', 1), std::string::npos) << name;
        EXPECT_EQ(mapped.find(".."), std::string::npos) << name;
        EXPECT_TRUE(seen.insert(mapped).second) << name << " collides";
    }

    ::setenv(win32::kObjectNamespaceVariable, "ns/../x", 1);
    // The namespace comes from the environment and is put through the same test as a name: its
    // slashes must not survive either.
    const std::string spaced = shmName("Global\\x");
    EXPECT_EQ(spaced.find('/', 1), std::string::npos);
    EXPECT_EQ(seen.count(spaced), 0u);

    DWORD error = ERROR_SUCCESS;
    EXPECT_TRUE(win32::NamedObjectSpace::sharedMemoryName("Global\\", error).empty());
    EXPECT_EQ(error, ERROR_INVALID_NAME);
    // The raw name has 207 characters, but each of the 200 dots becomes the three characters ~2E,
    // which makes over 600, more than the 255 Linux allows for a file name.
    const std::string tooLong = "Global\\" + std::string(200, '.');
    EXPECT_TRUE(win32::NamedObjectSpace::sharedMemoryName(tooLong.c_str(), error).empty());
    EXPECT_EQ(error, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(Win32Named, MappingIsSharedAndLivesWhileAHandleOrViewHoldsIt) {
    const char* name = "Global\\QvTestTable";
    // A stale error is planted to show that creating a new object resets it. Creating and joining
    // both return a handle, so this value is the only way to tell them apart: ERROR_SUCCESS for
    // new, ERROR_ALREADY_EXISTS for joined.
    SetLastError(ERROR_GEN_FAILURE);
    HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* bytes = static_cast<unsigned char*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1023], 0);
    bytes[0] = 42;
    bytes[1023] = 43;

    HANDLE second =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    ASSERT_NE(opened, nullptr);
    auto* other =
        static_cast<unsigned char*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 1024));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[0], 42);
    EXPECT_EQ(other[1023], 43);
    // Written when both views are already mapped, so seeing it through the other view proves
    // shared memory rather than a copy taken at mapping time.
    other[1] = 7;
    EXPECT_EQ(bytes[1], 7);

    // Handles closed, views still open: the mapping lives on.
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(opened));
    // From here on the first view is the only holder left, and it alone must keep the name open to
    // newcomers.
    EXPECT_TRUE(UnmapViewOfFile(other));
    HANDLE again = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_TRUE(UnmapViewOfFile(bytes));

    // The last holder is gone: so is the mapping, and a new one starts empty.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, name);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* zero = static_cast<unsigned char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero[0], 0);
    EXPECT_TRUE(UnmapViewOfFile(zero));
    EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(Win32Named, MappingRefusesBadRequests) {
    const char* name = "Global\\QvTestArgs";
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        2 * kAllocationGranularity, name);
    ASSERT_NE(mapping, nullptr);
    HANDLE readOnly = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    ASSERT_NE(readOnly, nullptr);
    // Its address serves as a handle value that no call has issued.
    int local = 0;

    struct Case {
        const char* what;
        HANDLE handle;
        DWORD access;
        DWORD offset;
        SIZE_T bytes;
        DWORD error;
    };
    // The mapping is two granules long, and an offset must be a multiple of one granule and lie
    // inside it. Asking for one byte more than the size fails on the length; an offset equal to
    // the size fails even with length 0, which means "the rest", because no rest remains.
    const Case cases[] = {
        {"unaligned offset", mapping, FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
        {"past the end", mapping, FILE_MAP_READ, 0, 2 * kAllocationGranularity + 1,
         ERROR_ACCESS_DENIED},
        {"offset at the end", mapping, FILE_MAP_READ, 2 * kAllocationGranularity, 0,
         ERROR_ACCESS_DENIED},
        {"write through a read handle", readOnly, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {"not a mapping", reinterpret_cast<HANDLE>(&local), FILE_MAP_READ, 0, 0,
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MapViewOfFile(c.handle, c.access, 0, c.offset, c.bytes), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The good counterpart to the offsets above: one granule in, with length 0, maps the second
    // granule to its end.
    void* second = MapViewOfFile(mapping, FILE_MAP_READ, 0, kAllocationGranularity, 0);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(second));
    // The address stopped being a view with the first unmap, so repeating it must be reported and
    // not ignored.
    EXPECT_FALSE(UnmapViewOfFile(second));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

    // INVALID_HANDLE_VALUE means no file stands behind the mapping, so a size of 0 has no file
    // length to fall back on.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "x"),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Any other handle value asks for a file-backed mapping. That is refused as unsupported, even
    // when the value is no handle at all.
    EXPECT_EQ(
        CreateFileMappingA(reinterpret_cast<HANDLE>(&local), nullptr, PAGE_READWRITE, 0, 16, "y"),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // One name, one object: a mutex cannot take a mapping's name, nor back.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\QvTestMutexName");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\QvTestMutexName"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_TRUE(CloseHandle(readOnly));
    EXPECT_TRUE(CloseHandle(mapping));
}

TEST_F(Win32Named, ObjectsAreOwnerAndGroupOnlyWhateverTheUmask) {
    // With no mask the permission bits arrive just as the creating call asked for them, so a mode
    // that relied on the umask to be narrowed would show up here.
    const mode_t previous = ::umask(0);
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    // In Win32 a DACL that is present but null grants access to everyone. The objects must
    // nevertheless come out as 0660, with nothing for others.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, TRUE};
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 64,
                                        "Global\\QvTestMode");
    HANDLE mutex = CreateMutexA(&attributes, FALSE, "Global\\QvTestModeMutex");
    ::umask(previous);
    ASSERT_NE(mapping, nullptr);
    ASSERT_NE(mutex, nullptr);
    for (const char* name : {"Global\\QvTestMode", "Global\\QvTestModeMutex"}) {
        struct stat status {};
        ASSERT_EQ(::stat(("/dev/shm" + shmName(name)).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 0777, 0660u) << name;
    }
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(mutex));

    EXPECT_FALSE(InitializeSecurityDescriptor(&descriptor, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32Named, MutexBelongsToAThreadThatMayTakeItAgain) {
    SetLastError(ERROR_GEN_FAILURE);
    // TRUE makes this thread the owner at level one.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\QvTestRecursive");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\QvTestRecursive");
    ASSERT_NE(opened, nullptr);
    // Ownership is requested again, but the mutex exists, so the flag has no effect and the level
    // stays at one. The wait below raises it to two and two releases bring it to zero; had the
    // flag counted, the other thread would still time out after them.
    HANDLE existing = CreateMutexA(nullptr, TRUE, "Global\\QvTestRecursive");
    ASSERT_NE(existing, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    // Tries the mutex from a second thread, since the owner's own wait would succeed by recursion.
    // The thread gives back what it gets, so that it does not end as an owner; after a timeout it
    // attempts a release that must fail with ERROR_NOT_OWNER. That error is read inside the thread
    // because Win32 keeps the last error per thread.
    auto otherThreadWait = [&](DWORD milliseconds) {
        DWORD result = WAIT_FAILED;
        DWORD releaseError = ERROR_SUCCESS;
        std::thread other([&] {
            result = WaitForSingleObject(opened, milliseconds);
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
                ReleaseMutex(opened);
            } else if (!ReleaseMutex(opened)) {
                releaseError = GetLastError();
            }
        });
        other.join();
        if (result == WAIT_TIMEOUT) {
            EXPECT_EQ(releaseError, ERROR_NOT_OWNER);
        }
        return result;
    };

    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);  // second level, other handle
    EXPECT_EQ(otherThreadWait(0), WAIT_TIMEOUT);
    EXPECT_EQ(otherThreadWait(20), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(otherThreadWait(0), WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(existing));
    EXPECT_EQ(otherThreadWait(0), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    EXPECT_TRUE(CloseHandle(existing));
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Global\\QvTestRecursive"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The same call as before the handles were closed, but now the handle itself is dead, so the
    // error changes from ERROR_NOT_OWNER to ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32Named, MutexLeftByAnEndedThreadIsTakenOver) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\QvTestThreadDied");
    ASSERT_NE(mutex, nullptr);
    // The join makes sure the owner has ended, without a release, before this thread waits.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); }).join();
    // WAIT_ABANDONED is a success with a warning: the caller now owns the mutex and has to release
    // it. The warning is given once, so the next wait returns plain WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(mutex, 30000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(Win32Named, MutexOfAKilledProcessGoesToTheNextWaiter) {
    qvtest::ChildProcess holder(QV_NAMED_HELPER, {"hold-mutex", "Global\\QvTestKilled"});
    ASSERT_EQ(holder.readLine(), "locked");
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\QvTestKilled");
    ASSERT_NE(mutex, nullptr);
    // A wait of 0 only probes: the timeout shows that the child's ownership is seen across
    // processes.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    holder.kill();
    // Reaps the child, so that it has certainly ended before the mutex is tried again.
    holder.wait();
    EXPECT_EQ(WaitForSingleObject(mutex, 30000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST_F(Win32Named, AReleasedMutexGoesToItsWaitersInTheOrderTheyCame) {
    // Processes queued one after another get the mutex in that order, each
    // from the release of the one before.
    const char* name = "Global\\QvTestQueue";
    // Created as owned, so that the children pile up behind it until the single release below.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
    ASSERT_NE(mutex, nullptr);
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "QvTestOrder");
    ASSERT_NE(mapping, nullptr);
    auto* list = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(list, nullptr);
    std::vector<std::unique_ptr<qvtest::ChildProcess>> waiters;
    for (const char* index : {"1", "2", "3", "4"}) {
        waiters.push_back(std::make_unique<qvtest::ChildProcess>(
            QV_NAMED_HELPER, std::vector<std::string>{"queue-mutex", name, "QvTestOrder", index}));
        ASSERT_EQ(waiters.back()->readLine(), "waiting");
        // From "waiting" to queued in the kernel is a few instructions;
        // nothing shows the moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ReleaseMutex(mutex));
    // Each child exits with 0 only after it has written its entry and released the mutex, so the
    // list is complete once all have been waited for.
    for (auto& waiter : waiters) {
        EXPECT_EQ(waiter->wait(), 0);
    }
    // Byte 0 is the count and bytes 1 to 4 are the entries in order of arrival. The children
    // update them without atomics because each writes only while it owns the mutex.
    ASSERT_EQ(list[0], 4);
    EXPECT_EQ(std::vector<int>(list + 1, list + 5), (std::vector<int>{1, 2, 3, 4}));
    UnmapViewOfFile(list);
    CloseHandle(mapping);
    CloseHandle(mutex);
}

TEST_F(Win32Named, AThreadThatReleasesAndWaitsAgainQueuesBehindTheWaiters) {
    // A holder that takes the mutex again at once (a batch of exchanges)
    // must not keep a waiter out: the waiter has it from the first release.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, "Global\\QvTestHandOver");
    ASSERT_NE(mutex, nullptr);
    std::atomic<bool> waiterHasIt{false};
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
        waiterHasIt = true;
        // Holds the mutex for a while, so that the main thread's next wait really has to queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ReleaseMutex(mutex);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the waiter queues
    int takenBack = 0;
    // With a fair hand-over the first release passes the mutex to the waiter, the wait after it
    // blocks for about 5 ms, and by then waiterHasIt is set, so the loop ends at 1. The limit of
    // 200 ends the test if the waiter is kept out.
    for (; takenBack < 200 && !waiterHasIt; ++takenBack) {
        ASSERT_TRUE(ReleaseMutex(mutex));
        ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    }
    EXPECT_TRUE(waiterHasIt);
    EXPECT_EQ(takenBack, 1) << "the waiter had it from the first release";
    // Must precede the join: a waiter that never got its turn would otherwise block for ever on a
    // mutex held here.
    ASSERT_TRUE(ReleaseMutex(mutex));
    waiter.join();
    CloseHandle(mutex);
}

TEST_F(Win32Named, MappingOfKilledHoldersDoesNotOutliveThem) {
    const char* name = "Global\\QvTestStale";
    unsigned char bytes[4096];
    {
        qvtest::ChildProcess first(QV_NAMED_HELPER, {"fill-mapping", name, "7"});
        // Both children create the same name, so the later one joins the earlier one's mapping and
        // fills it again. Which comes last is open, hence 7 or 9 below.
        qvtest::ChildProcess second(QV_NAMED_HELPER, {"fill-mapping", name, "9"});
        ASSERT_EQ(first.readLine(), "filled");
        ASSERT_EQ(second.readLine(), "filled");
        ASSERT_TRUE(readMapping(name, bytes));
        EXPECT_TRUE(bytes[0] == 7 || bytes[0] == 9);
        EXPECT_EQ(bytes[0], bytes[4095]);
        first.kill();
        // A result of -1 is the expected one here, as it stands for an end by signal. The wait
        // also reaps the child, so it no longer counts as running.
        EXPECT_EQ(first.wait(), -1);
        ASSERT_TRUE(readMapping(name, bytes));  // the second still holds it
        second.kill();
        EXPECT_EQ(second.wait(), -1);
    }
    // Neither child unmapped or closed anything, so the opener itself has to notice that the
    // remaining file has no living holder. The helper returns straight after the failed open,
    // which leaves its error readable below.
    EXPECT_FALSE(readMapping(name, bytes));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The same when the leftover is met by a creator rather than an opener.
    qvtest::ChildProcess third(QV_NAMED_HELPER, {"fill-mapping", name, "5"});
    ASSERT_EQ(third.readLine(), "filled");
    third.kill();
    third.wait();
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    ASSERT_NE(mapping, nullptr);
    // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS shows that the creator did not join the
    // leftover, and the zero bytes that nothing of the child's fives came through.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[4095], 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
}

TEST_F(Win32Named, MutexStaysOwnedWhenItsOwnerClosesTheHandle) {
    const char* name = "Global\\QvTestClosedWhileOwned";
    HANDLE other = nullptr;
    std::thread([&] {
        HANDLE first = CreateMutexA(nullptr, TRUE, name);
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(CloseHandle(first));  // still owned, and still there
        HANDLE second = OpenMutexA(SYNCHRONIZE, FALSE, name);
        ASSERT_NE(second, nullptr);
        // Opened before the thread closes its second handle and used by the main thread
        // afterwards, as handles belong to the process and not to a thread.
        other = CreateMutexA(nullptr, FALSE, name);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(ReleaseMutex(second));  // released through another handle
        EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(second));  // owned again, handle closed, thread ends
    }).join();
    // A failed ASSERT inside the thread only leaves its lambda, so this check stops the test when
    // the thread did not get far enough to set the handle.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WaitForSingleObject(other, 30000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(other));
    EXPECT_TRUE(CloseHandle(other));
    // The thread's closed handle keeps the object held by this process to its
    // end; take the name away now so that no file outlives the test.
    ::shm_unlink(shmName(name).c_str());
}

TEST_F(Win32Named, ObjectsOfKilledHoldersGoWhenTheNamespaceIsNextUsed) {
    using qvtest::ChildProcess;
    using qvtest::namedObjectFileExists;
    const char* live = "Global\\QvTestLiveHolder";
    const char* deadMutex = "Global\\QvTestDeadMutex";
    const char* deadMapping = "Global\\QvTestDeadMapping";
    const char* elsewhere = "Global\\QvTestOtherNamespace";

    // Stays alive through the first sweep, to show that the sweep spares objects still in use.
    ChildProcess liveHolder(QV_NAMED_HELPER, {"hold-mutex", live});
    ASSERT_EQ(liveHolder.readLine(), "locked");
    {
        // The destructors at the end of this block send SIGKILL and reap, so the holders get no
        // chance to tidy up and their files stay behind.
        ChildProcess mutexHolder(QV_NAMED_HELPER, {"hold-mutex", deadMutex});
        ChildProcess mappingHolder(QV_NAMED_HELPER, {"fill-mapping", deadMapping, "3"});
        ASSERT_EQ(mutexHolder.readLine(), "locked");
        ASSERT_EQ(mappingHolder.readLine(), "filled");
    }  // killed
    // A namespace is private: its leftovers are its own business.
    const std::string ours = ::getenv(win32::kObjectNamespaceVariable);
    // The current value was copied into a string because the pointer from getenv need not survive
    // the setenv that follows.
    const std::string theirs = ours + "-other";
    ::setenv(win32::kObjectNamespaceVariable, theirs.c_str(), 1);
    { ChildProcess(QV_NAMED_HELPER, {"hold-mutex", elsewhere}).readLine(); }
    // The child was a temporary, killed and reaped at the end of its statement, so this file is
    // already a leftover.
    EXPECT_TRUE(namedObjectFileExists(elsewhere));
    ::setenv(win32::kObjectNamespaceVariable, ours.c_str(), 1);
    // Looking at the files must not disturb them: the dead holders' objects are still there until
    // a named object is next created in this namespace.
    for (const char* name : {live, deadMutex, deadMapping}) {
        EXPECT_TRUE(namedObjectFileExists(name)) << name;
    }

    // An unrelated name is enough, since creating it sweeps the whole namespace and not just the
    // object asked for.
    HANDLE next = CreateMutexA(nullptr, FALSE, "Global\\QvTestNextUse");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(namedObjectFileExists(live));
    EXPECT_FALSE(namedObjectFileExists(deadMutex));
    EXPECT_FALSE(namedObjectFileExists(deadMapping));
    EXPECT_TRUE(CloseHandle(next));

    // The live holder killed too, the next use sweeps its object: the test
    // leaves nothing behind.
    liveHolder.kill();
    liveHolder.wait();
    // With its holder dead, the object spared by the first sweep is removed by this one. The
    // sweeping mutex leaves no file either, because its only handle is closed while nobody owns
    // it.
    HANDLE sweep = CreateMutexA(nullptr, FALSE, "Global\\QvTestSweep");
    ASSERT_NE(sweep, nullptr);
    EXPECT_TRUE(CloseHandle(sweep));
    EXPECT_FALSE(namedObjectFileExists(live));
    EXPECT_FALSE(namedObjectFileExists("Global\\QvTestSweep"));

    ::setenv(win32::kObjectNamespaceVariable, theirs.c_str(), 1);
    // Two sweeps of our namespace have left the other one alone. The variable must still name that
    // other namespace here, because shmName builds the file name to unlink from it.
    EXPECT_TRUE(namedObjectFileExists(elsewhere));
    ::shm_unlink(shmName(elsewhere).c_str());
}
