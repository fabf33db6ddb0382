// Item names of the camera's pictures: the file name up to its first ".",
// and the full item name below the root's, built in a buffer of 260 wide
// characters.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/types.h"
#include "protocol/WideString.h"

namespace ItemNames {

// The full-name buffer's size in characters, terminator included.
inline constexpr std::size_t kFullNameSize = 260;

// The file name before its first "."; a name without one, whole.
WideText itemName(const WideString& fileName);
// root, "\" and name into buffer (kFullNameSize characters, terminated).
// False, with buffer left an empty string, when they would not fit: such a
// name is never cut, so no two pictures can end up with the same name.
bool fullName(const WCHAR* root, const WideText& name, WCHAR (&buffer)[kFullNameSize]);

}  // namespace ItemNames
