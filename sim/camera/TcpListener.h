#pragma once

#include <string>

namespace qvsim {

// A listening, non-blocking TCP socket on address ("HOST:PORT", IPv4; port 0
// picks a free one), its bound "HOST:PORT" in bound. HOST must be a loopback
// address unless listenAny. Throws std::runtime_error.
int listenTcp(const std::string& address, bool listenAny, std::string& bound);

}  // namespace qvsim
