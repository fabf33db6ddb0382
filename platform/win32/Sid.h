// Security identifiers: an authority and up to 15 sub-authorities naming an
// account or a group of accounts. A SID lives in the bytes a PSID points to:
// revision, sub-authority count, the 6-byte big-endian authority, then the
// sub-authorities as 32-bit values.
#pragma once

#include "platform/win32/types.h"

inline constexpr DWORD ERROR_INVALID_SID = 1337;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID = PVOID;

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};

inline constexpr DWORD SECURITY_WORLD_RID = 0;                // S-1-1-0, everyone
inline constexpr DWORD SECURITY_INTERACTIVE_RID = 4;          // S-1-5-4
inline constexpr DWORD SECURITY_AUTHENTICATED_USER_RID = 11;  // S-1-5-11
inline constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;        // S-1-5-18
inline constexpr DWORD SECURITY_LOCAL_SERVICE_RID = 19;       // S-1-5-19
inline constexpr DWORD SECURITY_NETWORK_SERVICE_RID = 20;     // S-1-5-20
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;      // S-1-5-32-...
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;

// Up to 8 sub-authorities; the SID is freed with FreeSid.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                              DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                              DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
// nullptr on success.
PVOID FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
// The SID's size in bytes; undefined for an invalid SID, as on Windows (0 here).
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID first, PSID second);
