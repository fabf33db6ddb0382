// The bridge's listening socket on the bus: bound at a path in the socket
// directory, open to its owner only.
#pragma once

#include <string>

namespace usbbridge {

// A non-blocking listening socket at path, or -1 with errno set. A socket
// left there by a bridge that died is replaced; anything else at the path
// is left alone (EEXIST).
int listenOn(const std::string& path);

}  // namespace usbbridge
