// Access control lists: a header, then access control entries, each a header,
// an access mask and the SID it applies to. Entries are read in order; the
// first that allows or denies a right decides it.
#pragma once

#include "platform/win32/Sid.h"
#include "platform/win32/types.h"

using ACCESS_MASK = DWORD;

inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;

inline constexpr DWORD ERROR_INVALID_ACL = 1336;
inline constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

inline constexpr DWORD ACL_REVISION = 2;

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;  // of the whole list, entries included
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;  // of the whole entry, its SID included
};

inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
// The entry only passes on to objects created inside this one.
inline constexpr BYTE INHERIT_ONLY_ACE = 0x08;

// The SID starts at SidStart and runs on past the structure.
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
};
struct ACCESS_DENIED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
};

// An empty list of length bytes (at least sizeof(ACL), at most 65535).
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Append an entry; ERROR_ALLOTTED_SPACE_EXCEEDED when the list has no room.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK accessMask, PSID sid);
BOOL AddAccessDeniedAce(PACL acl, DWORD revision, ACCESS_MASK accessMask, PSID sid);
// Entry index, or FALSE when there is none or the list is damaged.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
