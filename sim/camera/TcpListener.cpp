// The simulator's TCP listener: the bus on 127.0.0.1 for drivers that cannot
// reach a local socket, a driver under Wine among them.
#include "sim/camera/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qvsim {

int listenTcp(const std::string& address, bool listenAny, std::string& bound) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        throw std::runtime_error("TCP address is not HOST:PORT: " + address);
    }
    const std::string host = address.substr(0, colon);
    const std::string portText = address.substr(colon + 1);
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    // strtoul accepts a sign and wraps negative numbers, so signs are refused by hand.
    if (errno != 0 || *end != '\0' || port > 65535 || portText[0] == '-' || portText[0] == '+') {
        throw std::runtime_error("TCP port is not a number from 0 to 65535: " + portText);
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &sin.sin_addr) != 1) {
        throw std::runtime_error("TCP host is not an IPv4 address: " + host);
    }
    // The bus has no authentication: anyone who reaches it owns the camera.
    if (!listenAny && (ntohl(sin.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error("TCP host " + host +
                                 " is not a loopback address (--listen-any allows it)");
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot make a TCP socket: ") + std::strerror(errno));
    }
    // Lets a restarted simulator bind its port while old connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // getsockname overwrites sin with the address really bound, from which the port below is read.
    socklen_t length = sizeof sin;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot serve TCP " + address + ": " + reason);
    }
    bound = host + ":" + std::to_string(ntohs(sin.sin_port));
    return fd;
}

}  // namespace qvsim
