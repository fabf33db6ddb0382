// Security descriptors on named objects: what their access lists let the
// accounts using the driver do, seen as the mode of the object's file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/platform/Win32NamedChild.h"

namespace {

// Each test gets an object namespace named after itself, so the fixed object names used below
// cannot meet objects of another test or of a driver running on the same machine.
class Win32Security : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        qvtest::useOwnObjectNamespace(std::string("security-") + info->name());
    }
    // The variable belongs to the whole process, so it is removed here; otherwise a later test
    // without this fixture would inherit the namespace.
    void TearDown() override { ::unsetenv(win32::kObjectNamespaceVariable); }
};

// A well-known SID, freed with its holder.
class Sid {
public:
    // Only the first count parts go into the SID, so with the default of 1 the value of second is
    // ignored. The built-in users group needs both parts and passes 2.
    Sid(SID_IDENTIFIER_AUTHORITY authority, DWORD rid, DWORD second = 0, BYTE count = 1) {
        AllocateAndInitializeSid(&authority, count, rid, second, 0, 0, 0, 0, 0, 0, &sid_);
    }
    ~Sid() { FreeSid(sid_); }
    // Copying is ruled out because two holders of one pointer would both free it.
    Sid(const Sid&) = delete;
    Sid& operator=(const Sid&) = delete;
    PSID get() const { return sid_; }

private:
    PSID sid_ = nullptr;
};

const Sid everyone(SECURITY_WORLD_SID_AUTHORITY, SECURITY_WORLD_RID);
const Sid interactive(SECURITY_NT_AUTHORITY, SECURITY_INTERACTIVE_RID);
const Sid authenticated(SECURITY_NT_AUTHORITY, SECURITY_AUTHENTICATED_USER_RID);
const Sid localSystem(SECURITY_NT_AUTHORITY, SECURITY_LOCAL_SYSTEM_RID);
const Sid users(SECURITY_NT_AUTHORITY, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 2);

// One access entry to be added to a list. The flags stand apart from the mask because the calls
// that add an entry take no flags; they are written into its header afterwards.
struct Entry {
    bool allow;
    const Sid* sid;
    ACCESS_MASK mask;
    BYTE flags = 0;
};

// None leaves the descriptor without any access list, while Null sets one that is present but
// null; the two give opposite results. Entries uses the list as built, which may be empty, and
// Damaged spoils the size of its first entry, so it needs at least one.
enum class List { None, Null, Entries, Damaged };

// The mode of the file of an object made with a descriptor holding list.
mode_t modeOfObjectMadeWith(win32::NamedKind kind, List list, const std::vector<Entry>& entries,
                            const char* name) {
    // The buffer is aligned for the DWORD fields written through the ACL pointer. The longest
    // lists here have two entries and need at most 8 + 24 + 20 = 52 bytes.
    alignas(DWORD) BYTE aclBytes[512];
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    EXPECT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
    for (const Entry& e : entries) {
        EXPECT_TRUE(e.allow ? AddAccessAllowedAce(acl, ACL_REVISION, e.mask, e.sid->get())
                            : AddAccessDeniedAce(acl, ACL_REVISION, e.mask, e.sid->get()));
        LPVOID added = nullptr;
        // Entries are appended, so the one just added is at AceCount - 1. It is fetched again to
        // set its flags in place.
        EXPECT_TRUE(GetAce(acl, acl->AceCount - 1U, &added));
        static_cast<ACE_HEADER*>(added)->AceFlags = e.flags;
    }
    if (list == List::Damaged) {
        LPVOID first = nullptr;
        EXPECT_TRUE(GetAce(acl, 0, &first));
        // An entry with a one-part SID takes 20 bytes: 8 for header and mask, 12 for the SID. A
        // size of 12 leaves only 4 bytes for the SID.
        static_cast<ACE_HEADER*>(first)->AceSize = 12;  // its SID runs past it
    }
    SECURITY_DESCRIPTOR descriptor;
    EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    if (list != List::None) {
        EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, list == List::Null ? nullptr : acl,
                                              FALSE));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

    // The process's umask would narrow the mode under test: with 022, a file meant to be 0660
    // would appear as 0640. It is cleared for the creation alone and then put back.
    const mode_t previous = ::umask(0);
    HANDLE object =
        kind == win32::NamedKind::Mutex
            ? CreateMutexA(&attributes, FALSE, name)
            : CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 64, name);
    ::umask(previous);
    // A check that goes on is used because the fatal ASSERT macros only work in functions
    // returning void. If creation or stat fails, the zeroed status gives mode 0, which matches no
    // expected case.
    EXPECT_NE(object, nullptr);
    DWORD error = ERROR_SUCCESS;
    struct stat status {};
    EXPECT_EQ(::stat(("/dev/shm" + win32::NamedObjectSpace::sharedMemoryName(name, error)).c_str(),
                     &status),
              0);
    // The handle is closed only after the mode was read, so that the object still exists when its
    // file is looked up.
    CloseHandle(object);
    return status.st_mode & 0777;
}

}  // namespace

// The group bits open only when the service account and the interactive users may both read and
// write; every other outcome is 0600. Granting to one of the two is therefore not enough, while an
// entry for everyone or for the users group together with the service covers both.
TEST_F(Win32Security, AccountsUsingTheDriverGetWhatBothServiceAndUsersAreAllowed) {
    using win32::NamedKind;
    const ACCESS_MASK readWrite = FILE_MAP_READ | FILE_MAP_WRITE;
    struct Case {
        const char* what;
        NamedKind kind;
        List list;
        std::vector<Entry> entries;
        mode_t mode;
    };
    // Entries count in their order, and the first one that names a right decides it. Denying
    // FILE_MAP_WRITE before GENERIC_ALL leaves only reading, hence 0600; granting read and write
    // first settles both rights, so the later denial changes nothing and the mode is 0660. For a
    // mutex, the right that matters is waiting: SYNCHRONIZE or GENERIC_EXECUTE opens it,
    // GENERIC_READ does not.
    const Case cases[] = {
        {"no access list: the creator's", NamedKind::Mapping, List::None, {}, 0600},
        {"null access list: everyone's", NamedKind::Mapping, List::Null, {}, 0660},
        {"empty access list", NamedKind::Mapping, List::Entries, {}, 0600},
        {"service and interactive users",
         NamedKind::Mapping,
         List::Entries,
         {{true, &localSystem, FILE_MAP_ALL_ACCESS}, {true, &interactive, FILE_MAP_ALL_ACCESS}},
         0660},
        {"interactive users alone",
         NamedKind::Mapping,
         List::Entries,
         {{true, &interactive, FILE_MAP_ALL_ACCESS}},
         0600},
        {"service alone",
         NamedKind::Mapping,
         List::Entries,
         {{true, &localSystem, FILE_MAP_ALL_ACCESS}},
         0600},
        {"everyone, generic read and write",
         NamedKind::Mapping,
         List::Entries,
         {{true, &everyone, GENERIC_READ | GENERIC_WRITE}},
         0660},
        {"authenticated users, read only",
         NamedKind::Mapping,
         List::Entries,
         {{true, &authenticated, FILE_MAP_READ}},
         0600},
        {"a denial before the grant wins",
         NamedKind::Mapping,
         List::Entries,
         {{false, &everyone, FILE_MAP_WRITE}, {true, &everyone, GENERIC_ALL}},
         0600},
        {"a denial after the grant comes too late",
         NamedKind::Mapping,
         List::Entries,
         {{true, &everyone, readWrite}, {false, &everyone, FILE_MAP_WRITE}},
         0660},
        {"inherit-only entries grant nothing",
         NamedKind::Mapping,
         List::Entries,
         {{true, &everyone, GENERIC_ALL, INHERIT_ONLY_ACE}},
         0600},
        {"a damaged list grants nothing",
         NamedKind::Mapping,
         List::Damaged,
         {{true, &everyone, GENERIC_ALL}},
         0600},
        {"mutex: no access list", NamedKind::Mutex, List::None, {}, 0600},
        {"mutex: everyone may wait",
         NamedKind::Mutex,
         List::Entries,
         {{true, &everyone, SYNCHRONIZE}},
         0660},
        {"mutex: everyone may only query",
         NamedKind::Mutex,
         List::Entries,
         {{true, &everyone, GENERIC_READ}},
         0600},
        {"mutex: service and users, generic execute",
         NamedKind::Mutex,
         List::Entries,
         {{true, &users, GENERIC_EXECUTE}, {true, &localSystem, GENERIC_EXECUTE}},
         0660},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The running number gives each case a new object, since a descriptor has no effect on one
        // that already exists.
        const std::string name = "Global\\QvTestAccess" + std::to_string(index++);
        EXPECT_EQ(modeOfObjectMadeWith(c.kind, c.list, c.entries, name.c_str()), c.mode) << c.what;
    }

    // The descriptor counts when the object is made, not when it is opened.
    HANDLE first = CreateMutexA(nullptr, FALSE, "Global\\QvTestMadeFirst");
    ASSERT_NE(first, nullptr);
    // A null list would give a new mutex 0660. The result is 0600 because the call opens the mutex
    // made above without a descriptor, whose mode stays as it was.
    EXPECT_EQ(modeOfObjectMadeWith(NamedKind::Mutex, List::Null, {}, "Global\\QvTestMadeFirst"),
              0600);
    CloseHandle(first);
}

// Sizes decide what fits here. A SID takes 8 bytes plus 4 for each part, so one part gives 12 and
// two parts give 16; an entry adds 8 bytes of header and mask to that.
TEST_F(Win32Security, AccessListsHoldWhatFitsAndRefuseTheRest) {
    EXPECT_EQ(GetLengthSid(everyone.get()), 12u);
    EXPECT_EQ(GetLengthSid(users.get()), 16u);
    EXPECT_TRUE(EqualSid(everyone.get(), everyone.get()));
    EXPECT_FALSE(EqualSid(everyone.get(), interactive.get()));
    PSID tooLong = nullptr;
    // A SID holds at most eight parts, so a count of nine is refused.
    EXPECT_FALSE(
        AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 9, 0, 0, 0, 0, 0, 0, 0, 0, &tooLong));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Room for the header and exactly one entry of a one-part SID.
    alignas(DWORD) BYTE bytes[sizeof(ACL) + 8 + 12];
    auto* acl = reinterpret_cast<PACL>(bytes);
    // The buffer must hold at least the list's own header; one byte less is refused, as is a
    // revision other than ACL_REVISION in the next call.
    EXPECT_FALSE(InitializeAcl(acl, sizeof(ACL) - 1, ACL_REVISION));
    EXPECT_FALSE(InitializeAcl(acl, sizeof bytes, 3));
    ASSERT_TRUE(InitializeAcl(acl, sizeof bytes, ACL_REVISION));
    // This entry would need 8 + 16 = 24 bytes where only 20 are left. The refusal must use up
    // nothing, or the 20-byte entry added next would no longer fit.
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, users.get()));
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, everyone.get()));
    EXPECT_FALSE(AddAccessDeniedAce(acl, ACL_REVISION, GENERIC_ALL, everyone.get()));
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
    const BYTE notASid[12] = {7};
    // The list is already full, yet the error names the SID: the SID is checked before the room.
    // Its first byte is the revision, and 7 is not a valid one.
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, const_cast<BYTE*>(notASid)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);

    LPVOID entry = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &entry));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceSize, 20u);
    EXPECT_EQ(ace->Mask, GENERIC_ALL);
    EXPECT_EQ(std::memcmp(&ace->SidStart, everyone.get(), 12), 0);
    // Index 1 is past the end, which shows that none of the refused additions was counted.
    EXPECT_FALSE(GetAce(acl, 1, &entry));
}
