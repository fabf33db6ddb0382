// Whole sends and receives on a stream socket for tests that play one end of
// the socket bus: false once the peer is gone or the socket fails.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace qvsim::test {

// Repeats step(bytes, left) until size bytes have moved.
template <class Byte, class Step>
bool whole(Byte* bytes, std::size_t size, Step step) {
    while (size > 0) {
        const ssize_t n = step(bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool sendAll(int fd, const void* data, std::size_t size) {
    return whole(static_cast<const std::uint8_t*>(data), size,
                 [fd](const std::uint8_t* bytes, std::size_t left) {
                     return ::send(fd, bytes, left, MSG_NOSIGNAL);
                 });
}

inline bool receiveAll(int fd, void* buffer, std::size_t size) {
    return whole(
        static_cast<std::uint8_t*>(buffer), size,
        [fd](std::uint8_t* bytes, std::size_t left) { return ::recv(fd, bytes, left, 0); });
}

}  // namespace qvsim::test
