/*
 * Drives the camera table that processes share: the tests register, look up, lock and unregister
 * cameras through CameraHandleRegistry and CameraLock, then read the table's raw bytes back to see
 * what was written. Byte 0 of the table is the record count; records of 152 bytes follow, each a
 * 20-byte port name, a 128-byte mutex name and a 4-byte reference count. The fixture gives each
 * test its own object namespace, so a test starts with no table and builds the one it needs. The
 * later tests start worker processes and kill them, to see what becomes of records whose
 * registrants never unregistered.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/CameraHandleRegistry.h"
#include "protocol/CameraLock.h"
#include "tests/protocol/CameraTestSupport.h"

using qvtest::CameraTableTest;
using qvtest::Record;
using qvtest::tableRecords;
using qvtest::thrown;
using qvtest::wide;

namespace {

using CameraRegistry = CameraTableTest;

void registerName(const std::string& name) {
    CameraHandleRegistry::registerCamera(wide(name));
}
void unregisterName(const std::string& name) {
    CameraHandleRegistry::unregisterCamera(wide(name));
}
// Port names in slot order, so a test can see which record moved where; empty both for an empty
// table and for none.
std::vector<std::string> names() {
    std::vector<std::string> result;
    for (const Record& record : tableRecords()) {
        result.push_back(record.portName);
    }
    return result;
}

}  // namespace

TEST_F(CameraRegistry, RecordsHoldNarrowNamesAndMutexNames) {
    struct Case {
        std::string port;
        std::string recorded;
        std::string mutex;
    };
    const Case cases[] = {
        {"\\\\.\\QvCam1", "\\\\.\\QvCam1", "Global\\QvZelphMutex__._QvCam1"},
        {"COM1", "COM1", "Global\\QvZelphMutexCOM1"},
        {"a\\b\\c", "a\\b\\c", "Global\\QvZelphMutexa_b_c"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRS",
         "Global\\QvZelphMutexABCDEFGHIJKLMNOPQRS"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraHandleRegistry::narrowName(wide(c.port)), c.recorded);
        EXPECT_EQ(CameraHandleRegistry::mutexNameFor(c.recorded), c.mutex);
        registerName(c.port);
    }
    const auto records = tableRecords();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i], (Record{cases[i].recorded, cases[i].mutex, 1}));
    }
    EXPECT_EQ(thrown([] { CameraHandleRegistry::registerCamera(WideString()); }),
              PTP_COMM_GENERAL_ERROR);
    // Unlike registering an empty name, unregistering one is ignored: nothing is thrown and no
    // record goes, although an empty string is a prefix of every name.
    CameraHandleRegistry::unregisterCamera(WideString());
    EXPECT_EQ(tableRecords().size(), std::size(cases));
}

TEST_F(CameraRegistry, SharedObjectsAreOpenToEveryAccountUsingTheDriver) {
    registerName("cam");
    CameraLock lock(wide("cam"));
    // Their group is the accounts using the driver; others have no access.
    for (const std::string& name : {std::string(CameraHandleRegistry::kTableName),
                                    std::string(CameraHandleRegistry::kTableLockName),
                                    CameraHandleRegistry::mutexNameFor("cam")}) {
        DWORD error = ERROR_SUCCESS;
        // The returned name is appended straight to /dev/shm, so it has to bring its own leading
        // slash.
        const std::string path = win32::NamedObjectSpace::sharedMemoryName(name.c_str(), error);
        struct stat status {};
        ASSERT_EQ(::stat(("/dev/shm" + path).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 0777, 0660u) << name;
    }
}

// A record goes only when its count reaches zero, and the last record then fills the gap. Removing
// B from A, B, C, D puts D in slot 1 and gives A, D, C, so a camera's index can change when
// another one leaves.
TEST_F(CameraRegistry, ReferencesCountAndRemovalMovesTheLastRecord) {
    for (const char* name : {"A", "B", "C", "D"}) {
        registerName(name);
    }
    registerName("A");
    EXPECT_EQ(tableRecords()[0].references, 2u);
    unregisterName("A");
    EXPECT_EQ(tableRecords()[0].references, 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));

    unregisterName("B");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "D", "C"}));
    unregisterName("nobody");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "D", "C"}));
    unregisterName("C");  // the last record: nothing moves
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "D"}));
    unregisterName("A");
    unregisterName("D");
    EXPECT_TRUE(names().empty());
    // An empty table and a missing one both give no names; the raw count byte tells them apart.
    EXPECT_EQ(qvtest::tableBytes().value()[0], 0);  // this process keeps the table
}

// A given name matches a record that begins with it, whatever the case. So x1 and x10 both add a
// reference to X10, while X100 is longer than the recorded name and finds nothing.
TEST_F(CameraRegistry, NamesMatchByCaseInsensitivePrefix) {
    registerName("X10");
    registerName("x1");  // finds X10 first
    registerName("x10");
    EXPECT_EQ(tableRecords(), (std::vector<Record>{{"X10", "Global\\QvZelphMutexX10", 3}}));

    {
        CameraLock lock(wide("x1"));
        EXPECT_FALSE(qvtest::cameraMutexIsFree("X10"));
    }
    EXPECT_TRUE(qvtest::cameraMutexIsFree("X10"));
    EXPECT_EQ(thrown([] { CameraLock lock(wide("X100")); }), PTP_COMM_GENERAL_ERROR);
}

TEST_F(CameraRegistry, LookupByIndex) {
    EXPECT_EQ(thrown([] { CameraHandleRegistry::lookupByIndex(0); }), PTP_COMM_GENERAL_ERROR);
    for (const char* name : {"first", "second", "third"}) {
        registerName(name);
    }
    struct Case {
        std::uint32_t index;
        const char16_t* name;
    };
    // With three records, indexes up to 255 must name an existing slot, so 3 and 255 throw. From
    // 256 up, the index means the last record, whatever its value.
    const Case cases[] = {{0, u"first"},   {2, u"third"}, {255, nullptr},        {256, u"third"},
                          {300, u"third"}, {3, nullptr},  {0xFFFFFFFF, u"third"}};
    for (const Case& c : cases) {
        if (c.name == nullptr) {
            EXPECT_EQ(thrown([&] { CameraHandleRegistry::lookupByIndex(c.index); }),
                      PTP_COMM_GENERAL_ERROR)
                << c.index;
        } else {
            EXPECT_EQ(std::u16string(CameraHandleRegistry::lookupByIndex(c.index).text()), c.name)
                << c.index;
        }
    }
    for (const char* name : {"first", "second", "third"}) {
        unregisterName(name);
    }
    // Even an index meaning the last record throws once there is no record left.
    EXPECT_EQ(thrown([] { CameraHandleRegistry::lookupByIndex(300); }), PTP_COMM_GENERAL_ERROR);
}

TEST_F(CameraRegistry, SeventhCameraIsRefusedWithoutWriting) {
    for (int i = 1; i <= 6; ++i) {
        registerName("cam" + std::to_string(i));
    }
    // The whole table is compared, not just its records, so a refused registration may not even
    // touch the count byte.
    const auto before = qvtest::tableBytes();
    EXPECT_EQ(thrown([] { registerName("cam7"); }), PTP_COMM_TABLE_FULL);
    EXPECT_EQ(qvtest::tableBytes(), before);
    registerName("cam6");  // a known camera still gains a reference
    EXPECT_EQ(tableRecords().back().references, 2u);
    unregisterName("cam2");
    registerName("cam7");  // room again
    // Removing cam2 moved cam6 into slot 1, and cam7 was then appended as the sixth record.
    EXPECT_EQ(names(), (std::vector<std::string>{"cam1", "cam6", "cam3", "cam4", "cam5", "cam7"}));
}

TEST_F(CameraRegistry, CameraWhoseMutexCannotBeHadIsRefusedWithoutWriting) {
    registerName("ok");
    // Its mutex's name is taken by an object of another kind.
    HANDLE other = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64,
                                      CameraHandleRegistry::mutexNameFor("clash").c_str());
    ASSERT_NE(other, nullptr);
    const auto before = qvtest::tableBytes();
    EXPECT_EQ(thrown([] { registerName("clash"); }), PTP_COMM_GENERAL_ERROR);
    EXPECT_EQ(qvtest::tableBytes(), before);
    // Closing the only handle frees the name, so the same registration now succeeds.
    CloseHandle(other);
    registerName("clash");
    EXPECT_EQ(names(), (std::vector<std::string>{"ok", "clash"}));
}

TEST_F(CameraRegistry, DamagedTableIsReadWithinItsBounds) {
    registerName("ok");
    qvtest::changeTable([](std::uint8_t* table) {
        table[0] = 200;
        // Offset 1 + 152 is where the second record starts. The first stays intact, while the rest
        // get names with no terminator, and the count byte claims 200 records.
        std::memset(table + 1 + 152, 'Z', CameraHandleRegistry::kTableSize - 1 - 152);
    });
    // Six records count; their names end where their fields do.
    const WideString last = CameraHandleRegistry::lookupByIndex(300);
    EXPECT_EQ(std::u16string(last.text()), std::u16string(20, u'Z'));
    // Index 6 is below the claimed count of 200 but past the six slots that exist.
    EXPECT_EQ(thrown([] { CameraHandleRegistry::lookupByIndex(6); }), PTP_COMM_GENERAL_ERROR);
    {
        CameraLock lock(wide("zz"));  // a 128-byte unterminated mutex name
        EXPECT_FALSE(qvtest::mutexIsFree(std::string(128, 'Z')));
    }
    unregisterName("ok");  // the sixth record moves into its place
    // The count is written back from the six records that were honoured, less one, and not as 199.
    EXPECT_EQ(qvtest::tableBytes().value()[0], 5);
    EXPECT_EQ(tableRecords()[0].portName, std::string(20, 'Z'));

    // No process holds the mutex the damaged records name: once the table is
    // full they make room.
    registerName("new");
    // Five damaged records and "new" fill the table, so this call has to clear the dead ones. The
    // order matters: "newer" does not match the record "new", but "new" would match a record
    // "newer" and add no record.
    registerName("newer");
    EXPECT_EQ(names(), (std::vector<std::string>{"new", "newer"}));
}

TEST_F(CameraRegistry, LockNeedsARecordAndAMutex) {
    EXPECT_EQ(thrown([] { CameraLock lock(wide("nobody")); }), PTP_COMM_GENERAL_ERROR);  // no table
    registerName("cam");
    EXPECT_EQ(thrown([] { CameraLock lock(wide("other")); }), PTP_COMM_GENERAL_ERROR);
    EXPECT_EQ(thrown([] { CameraLock lock{WideString()}; }), std::nullopt);  // locks nothing

    // A mutex name that belongs to an object of another kind can be neither
    // opened nor created as a mutex.
    qvtest::changeTable([](std::uint8_t* table) {
        // Offset 1 + 20 is the mutex name field of the first record. It is given the table's own
        // name, which a file mapping already holds.
        std::memset(table + 1 + 20, 0, 128);
        std::strcpy(reinterpret_cast<char*>(table + 1 + 20), CameraHandleRegistry::kTableName);
    });
    EXPECT_EQ(thrown([] { CameraLock lock(wide("cam")); }), PTP_COMM_GENERAL_ERROR);
}

// The throw unwinds both locks, and the mutex is free only if each acquisition was matched by a
// release. The probe runs in a thread of its own, because the owning thread could take the mutex
// again and would see it as free.
TEST_F(CameraRegistry, LockIsHeldPerThreadAndReleasedOnUnwinding) {
    registerName("cam");
    EXPECT_EQ(thrown([] {
                  CameraLock lock(wide("cam"));
                  CameraLock again(wide("cam"));  // the owner may take it again
                  EXPECT_FALSE(qvtest::cameraMutexIsFree("cam"));
                  throw PTP_COMM_LINK_FAILURE;
              }),
              PTP_COMM_LINK_FAILURE);
    EXPECT_TRUE(qvtest::cameraMutexIsFree("cam"));
}

namespace {

// A registrant in a process of its own, waiting to be killed; with lock it
// also holds the camera's lock.
std::unique_ptr<qvtest::ChildProcess> registrant(const std::string& name, bool lock = false) {
    std::vector<std::string> arguments = {"register", name};
    if (lock) {
        arguments.push_back("lock");
    }
    auto child = std::make_unique<qvtest::ChildProcess>(QV_CAMERA_WORKER, arguments);
    // Waiting for this line guarantees that the record, and the lock if asked for, exist before
    // the test goes on or kills the child.
    EXPECT_EQ(child->readLine(), "registered") << name;
    return child;
}

void killRegistrant(qvtest::ChildProcess& child) {
    child.kill();
    // Waiting until the child is gone makes sure the next step sees its handles closed; -1 is the
    // result for a killed child.
    EXPECT_EQ(child.wait(), -1);
}

bool cameraObjectLeft(const std::string& name) {
    return qvtest::namedObjectFileExists(CameraHandleRegistry::mutexNameFor(name).c_str());
}

}  // namespace

TEST_F(CameraRegistry, KilledRegistrantsMakeRoomForANewCamera) {
    auto live = registrant("live", true);
    const std::vector<std::string> dead = {"dead1", "dead2", "dead3", "dead4", "dead5"};
    for (const std::string& name : dead) {
        killRegistrant(*registrant(name, true));
        // Checked inside the loop because the next registrant uses the namespace again.
        EXPECT_TRUE(cameraObjectLeft(name)) << name;  // until the namespace is used again
    }
    // One live and five dead registrants fill all six slots, so the next new camera fits only if
    // dead records are dropped.
    ASSERT_EQ(tableRecords().size(), CameraHandleRegistry::kMaxRecords);

    registerName("fresh");
    EXPECT_EQ(tableRecords(), (std::vector<Record>{{"live", "Global\\QvZelphMutexlive", 1},
                                                   {"fresh", "Global\\QvZelphMutexfresh", 1}}));
    for (const std::string& name : dead) {
        EXPECT_FALSE(cameraObjectLeft(name)) << name;
    }
    EXPECT_TRUE(cameraObjectLeft("live"));
    // The live holder still has its camera, locked.
    EXPECT_FALSE(qvtest::cameraMutexIsFree("live"));

    // Killed in turn, it leaves nothing once the namespace is next used.
    killRegistrant(*live);
    // Registered and removed at once, just to use the namespace after the kill.
    registerName("sweep");
    unregisterName("sweep");
    EXPECT_FALSE(cameraObjectLeft("live"));
}

TEST_F(CameraRegistry, ACameraWhoseRegistrantsAllDiedStartsAgainAtOneReference) {
    registerName("anchor");  // keeps the table here
    auto first = registrant("cam");
    auto second = registrant("cam");
    ASSERT_EQ(tableRecords().at(1).references, 2u);
    killRegistrant(*first);
    killRegistrant(*second);

    // The dead registrants left a count of 2. Adding to it would give 3, and the single unregister
    // below would then leave the record in place.
    registerName("cam");
    EXPECT_EQ(tableRecords().at(1), (Record{"cam", "Global\\QvZelphMutexcam", 1}));
    unregisterName("cam");
    EXPECT_EQ(tableRecords(), (std::vector<Record>{{"anchor", "Global\\QvZelphMutexanchor", 1}}));
}
