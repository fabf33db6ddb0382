// What a named object's security descriptor means here. The object is a file
// in /dev/shm: its creator's user may always use it, and "every account using
// the driver" is the file's group: the imaging service's account
// (LocalSystem) and the interactive users. The group may use an object only
// when the descriptor's access list lets both of them do so (directly or
// through a group such as Everyone); accounts outside the group never may.
#pragma once

#include <sys/types.h>

#include "platform/win32/NamedObjectSpace.h"
#include "platform/win32/security.h"

namespace win32 {

// The file mode of an object created with these attributes: 0660 when the
// accounts using the driver may use it, else 0600 (the creator's alone).
// Default security (no attributes, no descriptor, or no access list in it) is
// the creator's alone, as Windows' default gives the creator what it makes; a
// null access list lets everyone in, which here is the group.
mode_t creationMode(const SECURITY_ATTRIBUTES* attributes, NamedKind kind);

}  // namespace win32
