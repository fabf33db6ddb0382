// The security of the named objects every account using the driver shares:
// the camera table, the lock that serialises its changes and the cameras'
// mutexes. The imaging service runs as LocalSystem (LocalService on later
// systems) and applications run as interactive users; each of them is given
// the access the driver opens these objects with.
#pragma once

#include "platform/win32/windows.h"

class SharedObjectSecurity {
public:
    explicit SharedObjectSecurity(ACCESS_MASK access);
    virtual ~SharedObjectSecurity();
    SharedObjectSecurity(const SharedObjectSecurity&) = delete;
    SharedObjectSecurity& operator=(const SharedObjectSecurity&) = delete;

    // What to create an object with; nullptr (default security) when the
    // access list could not be built.
    SECURITY_ATTRIBUTES* attributes(BOOL inheritHandle);

private:
    static constexpr int kAccounts = 3;
    static constexpr DWORD kSidLength = 12;  // one sub-authority
    static constexpr DWORD kAclLength =
        sizeof(ACL) + kAccounts * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + kSidLength);

    PSID sids_[kAccounts] = {};
    alignas(DWORD) BYTE acl_[kAclLength] = {};
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool built_ = false;
};
