// The server's side of the fixed newstyle handshake for one export. Offered:
// GO, INFO, LIST, ABORT and EXPORT_NAME; every other option is refused with
// an error reply and the haggling goes on. The export is found by its name
// or by the empty name (the default export). A client without the fixed
// newstyle flag, unknown client flags, a bad option magic or option data over
// kMaxOptionData end the connection.
#pragma once

#include <cstddef>

#include "host/qvdisk/nbd/BlockBackend.h"
#include "host/qvdisk/nbd/Channel.h"

namespace nbd {

inline constexpr std::size_t kMaxOptionData = 64 * 1024;

enum class HandshakeEnd {
    Transmission,  // the client chose the export
    Closed,        // aborted, refused or gone: close the connection
};

HandshakeEnd negotiate(Channel& channel, const Export& exported);

}  // namespace nbd
