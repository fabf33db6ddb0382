/*
 * Reduces a security descriptor to one of two file modes, 0600 or 0660. creationMode first settles
 * the cases that need no list, then runs mayUse for the accounts in kAccountsUsingTheDriver.
 * mayUse walks the entries, matches their SIDs with appliesTo, expands generic rights with
 * specificRights and tests the sum against useRights. Anything but Allowed for either account
 * gives 0600, so a damaged list never widens access.
 */
#include "platform/win32/ObjectAccess.h"

#include <cstring>

#include "platform/win32/FileMapping.h"
#include "platform/win32/NamedMutex.h"
#include "platform/win32/SecurityDescriptor.h"
#include "platform/win32/files.h"

namespace win32 {
namespace {

constexpr mode_t kCreatorOnly = 0600;
constexpr mode_t kDriverGroup = 0660;

constexpr ACCESS_MASK kMutexQueryState = 0x0001;
constexpr ACCESS_MASK kMapForExecution = 0x0008;

// Well-known SIDs, as their bytes.
constexpr BYTE kEveryone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
constexpr BYTE kInteractive[] = {1, 1, 0, 0, 0, 0, 0, 5, 4, 0, 0, 0};
constexpr BYTE kAuthenticatedUsers[] = {1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0};
constexpr BYTE kLocalSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
constexpr BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
constexpr BYTE kUsers[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};

// An account and the groups it belongs to.
struct Account {
    const BYTE* sids[4];
    std::size_t sidLengths[4];
};

// The lengths are deduced from the arrays passed in, so sidLengths cannot drift from the byte
// tables when one is edited.
template <std::size_t A, std::size_t B, std::size_t C, std::size_t D>
constexpr Account account(const BYTE (&a)[A], const BYTE (&b)[B], const BYTE (&c)[C],
                          const BYTE (&d)[D]) {
    return Account{{a, b, c, d}, {A, B, C, D}};
}

// The imaging service's account and an interactive user.
const Account kAccountsUsingTheDriver[] = {
    account(kLocalSystem, kEveryone, kAuthenticatedUsers, kAdministrators),
    account(kInteractive, kEveryone, kAuthenticatedUsers, kUsers),
};

// Lengths are compared before bytes, so memcmp stays inside both SIDs: the 12 bytes of kEveryone
// are never compared with a 16-byte SID.
bool appliesTo(const Account& who, const BYTE* sid, std::size_t length) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (who.sidLengths[i] == length && std::memcmp(who.sids[i], sid, length) == 0) {
            return true;
        }
    }
    return false;
}

// Generic rights as each kind of object reads them.
ACCESS_MASK specificRights(ACCESS_MASK mask, NamedKind kind) {
    const bool mapping = kind == NamedKind::Mapping;
    // The generic bits are stripped here and come back as specific ones below. For a mutex,
    // GENERIC_READ adds READ_CONTROL and 0x0001 but not SYNCHRONIZE, while GENERIC_ALL adds
    // 0x001F0001, which contains SYNCHRONIZE (0x00100000) and so satisfies useRights.
    ACCESS_MASK rights = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (mask & GENERIC_READ) {
        rights |= READ_CONTROL | (mapping ? FILE_MAP_READ : kMutexQueryState);
    }
    if (mask & GENERIC_WRITE) {
        rights |= READ_CONTROL | (mapping ? FILE_MAP_WRITE : 0);
    }
    if (mask & GENERIC_EXECUTE) {
        rights |= READ_CONTROL | (mapping ? kMapForExecution : SYNCHRONIZE);
    }
    if (mask & GENERIC_ALL) {
        rights |= mapping ? FILE_MAP_ALL_ACCESS : MUTEX_ALL_ACCESS;
    }
    return rights;
}

// What using an object takes: mapping it for reading and writing, or
// waiting on the mutex (its owner releases it).
ACCESS_MASK useRights(NamedKind kind) {
    return kind == NamedKind::Mapping ? FILE_MAP_READ | FILE_MAP_WRITE : SYNCHRONIZE;
}

enum class Verdict { Allowed, NotAllowed, Damaged };

// Reads the list in order, as an access check does: the first entry that
// allows or denies a right decides it.
Verdict mayUse(PACL list, const Account& who, NamedKind kind) {
    ACCESS_MASK granted = 0;
    ACCESS_MASK denied = 0;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        LPVOID entry = nullptr;
        if (!GetAce(list, i, &entry)) {
            return Verdict::Damaged;
        }
        ACCESS_ALLOWED_ACE ace;
        std::memcpy(&ace.Header, entry, sizeof ace.Header);
        if (ace.Header.AceType != ACCESS_ALLOWED_ACE_TYPE &&
            ace.Header.AceType != ACCESS_DENIED_ACE_TYPE) {
            continue;  // entries of other kinds grant nothing here
        }
        const auto* bytes = static_cast<const BYTE*>(entry);
        const std::size_t sidOffset = sizeof ace.Header + sizeof ace.Mask;
        PSID sid = const_cast<BYTE*>(bytes + sidOffset);
        // The size test comes first because IsValidSid and GetLengthSid read the SID's own bytes.
        // With a 4-byte header and mask the SID starts at 8, so an entry with one sub-authority (a
        // 12-byte SID) needs an AceSize of at least 20.
        if (ace.Header.AceSize < sidOffset + 8 || !IsValidSid(sid) ||
            GetLengthSid(sid) > ace.Header.AceSize - sidOffset) {
            return Verdict::Damaged;
        }
        if ((ace.Header.AceFlags & INHERIT_ONLY_ACE) != 0 ||
            !appliesTo(who, bytes + sidOffset, GetLengthSid(sid))) {
            continue;
        }
        std::memcpy(&ace.Mask, bytes + sizeof ace.Header, sizeof ace.Mask);
        const ACCESS_MASK rights = specificRights(ace.Mask, kind);
        if (ace.Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
            // Masking with the opposite set lets the earlier entry win for each bit: after a deny
            // of SYNCHRONIZE a later allow adds nothing, and an allow that came first survives a
            // later deny.
            granted |= rights & ~denied;
        } else {
            denied |= rights & ~granted;
        }
    }
    const ACCESS_MASK needed = useRights(kind);
    // The rights may add up from several entries, but every needed bit must be there. An empty
    // list leaves granted at 0 and so allows nobody, unlike a null one.
    return (granted & needed) == needed ? Verdict::Allowed : Verdict::NotAllowed;
}

}  // namespace

mode_t creationMode(const SECURITY_ATTRIBUTES* attributes, NamedKind kind) {
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
        return kCreatorOnly;
    }
    const auto* descriptor =
        static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    // The present bit is tested before Dacl is looked at: a null Dacl means default security
    // without the bit, and everyone with it.
    if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION ||
        (descriptor->Control & SE_DACL_PRESENT) == 0) {
        return kCreatorOnly;
    }
    if (descriptor->Dacl == nullptr) {
        return kDriverGroup;  // everyone
    }
    for (const Account& who : kAccountsUsingTheDriver) {
        if (mayUse(descriptor->Dacl, who, kind) != Verdict::Allowed) {
            return kCreatorOnly;
        }
    }
    return kDriverGroup;
}

}  // namespace win32
