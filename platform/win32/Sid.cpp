/*
 * Builds, checks, measures and compares SIDs as raw bytes. A SID's length is not stored but
 * follows from the count in byte 1, so GetLengthSid and EqualSid go through IsValidSid before
 * relying on it.
 */
#include "platform/win32/Sid.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/errors.h"

namespace {

constexpr DWORD kFixedPart = 8;  // revision, count, authority

// One sub-authority gives 8 + 4 * 1 = 12 bytes, two give 16.
DWORD lengthFor(BYTE subAuthorityCount) {
    return kFixedPart + 4 * DWORD{subAuthorityCount};
}

}  // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                              DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                              DWORD subAuthority6, DWORD subAuthority7, PSID* sid) {
    // The limit is 8 rather than SID_MAX_SUB_AUTHORITIES because there are eight parameters to
    // copy from.
    if (authority == nullptr || sid == nullptr || subAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* bytes = static_cast<BYTE*>(std::malloc(lengthFor(subAuthorityCount)));
    if (bytes == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    bytes[0] = SID_REVISION;
    bytes[1] = subAuthorityCount;
    std::memcpy(bytes + 2, authority->Value, sizeof authority->Value);
    const DWORD subAuthorities[8] = {subAuthority0, subAuthority1, subAuthority2, subAuthority3,
                                     subAuthority4, subAuthority5, subAuthority6, subAuthority7};
    std::memcpy(bytes + kFixedPart, subAuthorities, 4 * DWORD{subAuthorityCount});
    *sid = bytes;
    return TRUE;
}

PVOID FreeSid(PSID sid) {
    std::free(sid);
    return nullptr;
}

// Looks at two bytes and cannot see where the buffer ends, so a caller with bounded data must also
// compare GetLengthSid with the space it has.
BOOL IsValidSid(PSID sid) {
    const auto* bytes = static_cast<const BYTE*>(sid);
    return bytes != nullptr && bytes[0] == SID_REVISION && bytes[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) {
    return IsValidSid(sid) ? lengthFor(static_cast<const BYTE*>(sid)[1]) : 0;
}

BOOL EqualSid(PSID first, PSID second) {
    if (!IsValidSid(first) || !IsValidSid(second)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const DWORD length = GetLengthSid(first);
    // Clearing the error lets a caller tell FALSE for different SIDs from FALSE for an invalid
    // one.
    SetLastError(ERROR_SUCCESS);
    return length == GetLengthSid(second) && std::memcmp(first, second, length) == 0;
}
