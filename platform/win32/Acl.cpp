/*
 * Builds and reads access control lists inside one block of memory that the caller supplies: a
 * fixed header with packed entries behind it. InitializeAcl must write the header first; the two
 * Add functions then append through one shared helper, and GetAce hands back a pointer into the
 * block itself. No end position is stored, so appending walks the entries by their own sizes.
 * Offset 0 can stand for failure because entries start past the header.
 */
#include "platform/win32/Acl.h"

#include <cstring>

#include "platform/win32/errors.h"

namespace {

constexpr DWORD kEntryFixedPart = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);

bool validList(const ACL* acl) {
    return acl != nullptr && acl->AclRevision == ACL_REVISION && acl->AclSize >= sizeof(ACL);
}

// The offset of entry index, walking the list within its size; 0 when the
// list ends or is damaged before it.
DWORD offsetOf(const ACL* acl, DWORD index) {
    const auto* bytes = reinterpret_cast<const BYTE*>(acl);
    DWORD offset = sizeof(ACL);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER header;
        // Cannot wrap: validList ensures AclSize covers the header, and offset grows only by sizes
        // already checked to fit.
        if (acl->AclSize - offset < sizeof header) {
            return 0;
        }
        // Copied out rather than cast, so the walk does not depend on how an entry is aligned.
        std::memcpy(&header, bytes + offset, sizeof header);
        // A size of 0 would otherwise leave the walk standing on the same entry.
        if (header.AceSize < sizeof header || header.AceSize > acl->AclSize - offset) {
            return 0;
        }
        if (i == index) {
            return offset;
        }
        offset += header.AceSize;
    }
    return 0;
}

// Where the next entry goes: past the last one.
DWORD endOf(const ACL* acl) {
    if (acl->AceCount == 0) {
        return sizeof(ACL);
    }
    const DWORD last = offsetOf(acl, acl->AceCount - 1U);
    if (last == 0) {
        return 0;
    }
    ACE_HEADER header;
    std::memcpy(&header, reinterpret_cast<const BYTE*>(acl) + last, sizeof header);
    return last + header.AceSize;
}

BOOL addEntry(PACL acl, DWORD revision, BYTE type, ACCESS_MASK mask, PSID sid) {
    if (!validList(acl) || revision != ACL_REVISION) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const DWORD end = endOf(acl);
    if (end == 0) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    const DWORD sidLength = GetLengthSid(sid);
    const DWORD size = kEntryFixedPart + sidLength;
    // With a 12-byte SID the entry takes 8 + 12 = 20 bytes, so a 28-byte list accepts one (28 - 8
    // = 20) and refuses a second.
    if (size > DWORD{acl->AclSize} - end) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    auto* entry = reinterpret_cast<BYTE*>(acl) + end;
    const ACE_HEADER header{type, 0, static_cast<WORD>(size)};
    std::memcpy(entry, &header, sizeof header);
    std::memcpy(entry + sizeof header, &mask, sizeof mask);
    std::memcpy(entry + kEntryFixedPart, sid, sidLength);
    // Counted only once its bytes are in place; a refused entry leaves the list unchanged.
    ++acl->AceCount;
    return TRUE;
}

}  // namespace

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
    // The upper limit is what the WORD AclSize can hold.
    if (acl == nullptr || length < sizeof(ACL) || length > 0xFFFF || revision != ACL_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(length), 0, 0};
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK accessMask, PSID sid) {
    return addEntry(acl, revision, ACCESS_ALLOWED_ACE_TYPE, accessMask, sid);
}

BOOL AddAccessDeniedAce(PACL acl, DWORD revision, ACCESS_MASK accessMask, PSID sid) {
    return addEntry(acl, revision, ACCESS_DENIED_ACE_TYPE, accessMask, sid);
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
    if (ace == nullptr || !validList(acl)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD offset = index < acl->AceCount ? offsetOf(acl, index) : 0;
    if (offset == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ace = reinterpret_cast<BYTE*>(acl) + offset;
    return TRUE;
}
