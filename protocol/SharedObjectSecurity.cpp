/*
 * Builds one access list that grants the same access mask to three Windows accounts, and wraps it
 * in a security descriptor. The constructor does all the work and records the outcome in built_;
 * attributes() then hands out a structure pointing into this object. The object must therefore
 * outlive each use of that pointer.
 */
#include "protocol/SharedObjectSecurity.h"

#include "platform/trace/Trace.h"

SharedObjectSecurity::SharedObjectSecurity(ACCESS_MASK access) {
    TRACE_SCOPE("SharedObjectSecurity", "SharedObjectSecurity");
    const DWORD accounts[kAccounts] = {SECURITY_LOCAL_SYSTEM_RID, SECURITY_LOCAL_SERVICE_RID,
                                       SECURITY_INTERACTIVE_RID};
    // Windows names the authority as an initialiser, not an object.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    auto* acl = reinterpret_cast<PACL>(acl_);
    built_ = InitializeAcl(acl, sizeof acl_, ACL_REVISION) != FALSE;
    for (int i = 0; i < kAccounts && built_; ++i) {
        // The SID is stored before the entry is added, so the destructor frees it even when adding
        // fails. One sub-authority makes it 12 bytes long, the size kAclLength reckons with.
        built_ = AllocateAndInitializeSid(&ntAuthority, 1, accounts[i], 0, 0, 0, 0, 0, 0, 0,
                                          &sids_[i]) &&
                 AddAccessAllowedAce(acl, ACL_REVISION, access, sids_[i]);
    }
    // The descriptor keeps the address of acl_, not a copy, which is one reason this class cannot
    // be copied.
    built_ = built_ && InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    if (!built_) {
        TRACE("access list not built, error %u", static_cast<unsigned>(GetLastError()));
    }
}

SharedObjectSecurity::~SharedObjectSecurity() {
    TRACE_SCOPE("SharedObjectSecurity", "~SharedObjectSecurity");
    for (PSID sid : sids_) {
        if (sid != nullptr) {
            FreeSid(sid);
        }
    }
}

SECURITY_ATTRIBUTES* SharedObjectSecurity::attributes(BOOL inheritHandle) {
    TRACE_SCOPE("SharedObjectSecurity", "attributes");
    if (!built_) {
        return nullptr;
    }
    // Every call refills the same member, so a later call with another inheritHandle also changes
    // what an earlier pointer shows.
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, inheritHandle};
    return &attributes_;
}
