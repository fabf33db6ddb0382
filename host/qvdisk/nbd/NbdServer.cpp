/*
 * Opens the listening socket, accepts clients on the thread that calls serve() and gives each a
 * thread running runConnection(): the handshake first, then a Transmission. The order of calls is
 * listen(), then serve(); uri() is empty until listen() has bound. The threads share stopFd_,
 * which ends both the accept loop and the channels' waits between messages, and budget_, which
 * bounds request data across clients. A finished thread only marks itself done; reap(), called
 * from the accept loop and the destructor, joins it.
 */
#include "host/qvdisk/nbd/NbdServer.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/qvdisk/nbd/Channel.h"
#include "host/qvdisk/nbd/Handshake.h"
#include "host/qvdisk/nbd/Transmission.h"

namespace nbd {

namespace {

// Reads errno when called, so nothing that could change errno may come between the failing call
// and this one.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

bool loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Export names go into the URI's path: everything but unreserved characters
// is percent-encoded.
std::string uriEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because the two halves of the byte index hex: 0xC3 gives 12 and 3, so "%C3", where
    // a negative char would index before the table.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A stale socket (nobody listening) may be replaced; anything else stays.
bool staleSocket(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return false;
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // errno is tested before close() can overwrite it. A connect that succeeds or fails in another
    // way leaves the file in place.
    const bool refused =
        connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    close(probe);
    return refused;
}

}  // namespace

// Clearing unixPath is what makes listen() take its TCP branch. On false the endpoint is
// unchanged, and anyAddress is left to the caller either way.
bool parseTcpAddress(const std::string& text, Endpoint& endpoint) {
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) {
            return false;
        }
        // For "[::1]:10809" close is 4, so the host is the 3 characters from index 1, "::1", and
        // the port starts at index 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where host and port cannot be
        // told apart: "::1:80" is refused.
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The length and digit tests come first so that std::stoul cannot throw; "65536" passes both
    // and fails the range test. Port 0 is accepted.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        return false;
    }
    endpoint.unixPath.clear();
    endpoint.host = host;
    endpoint.port = port;
    return true;
}

// Held through a unique_ptr, so the reference its thread keeps stays valid while reap() moves the
// list entry about.
struct NbdServer::Connection {
    std::thread thread;
    std::atomic<bool> done{false};
};

NbdServer::NbdServer(BlockBackend& backend, Export exported)
    : backend_(backend),
      export_(std::move(exported)),
      budget_(ReplyBudget::kDefaultBytes, kStallUnderPressure) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        throw systemError("eventfd");
    }
}

NbdServer::~NbdServer() {
    // The threads poll stopFd_ and use budget_ and backend_, so they are stopped and joined before
    // anything is closed.
    stop();
    reap(true);
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
    if (!unixPath_.empty()) {
        unlink(unixPath_.c_str());
    }
    close(stopFd_);
}

void NbdServer::listen(const Endpoint& endpoint) {
    if (!endpoint.unixPath.empty()) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The >= keeps a byte for the terminating zero that strcpy writes.
        if (endpoint.unixPath.size() >= sizeof address.sun_path) {
            throw std::runtime_error("socket path too long: " + endpoint.unixPath);
        }
        std::strcpy(address.sun_path, endpoint.unixPath.c_str());
        struct stat info {};
        if (lstat(endpoint.unixPath.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
            throw std::runtime_error("cannot listen on " + endpoint.unixPath +
                                     ": it exists and is not a socket (left as it is)");
        }
        // A socket somebody still listens on is not removed, so the bind below fails and reports
        // it.
        if (staleSocket(endpoint.unixPath)) {
            unlink(endpoint.unixPath.c_str());
        }
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0 ||
            bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw systemError("cannot listen on " + endpoint.unixPath);
        }
        // Set only once bind has succeeded, so the destructor never unlinks a path this server did
        // not create.
        unixPath_ = endpoint.unixPath;
        uri_ = "nbd+unix:///" + uriEncoded(export_.name) + "?socket=" + endpoint.unixPath;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const int error = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found);
        if (error != 0) {
            throw std::runtime_error("cannot resolve " + endpoint.host + ": " +
                                     gai_strerror(error));
        }
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
        // Only the first address found is checked, and the same one is bound.
        if (!endpoint.anyAddress && !loopback(found->ai_addr)) {
            throw std::runtime_error(endpoint.host +
                                     " is not a loopback address (allow it with --listen-any)");
        }
        listenFd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(listenFd_, found->ai_addr, found->ai_addrlen) != 0) {
            throw systemError("cannot listen on " + endpoint.host + ":" + endpoint.port);
        }
        // The address is read back from the socket because port 0 lets the system choose one; the
        // URI then carries the real port and the numeric address.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
        char text[INET6_ADDRSTRLEN] = {};
        std::uint16_t port = 0;
        if (bound.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
            uri_ = "nbd://[" + std::string(text) + "]:";
        } else {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&bound);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
            uri_ = "nbd://" + std::string(text) + ":";
        }
        uri_ += std::to_string(port) + "/" + uriEncoded(export_.name);
    }
    // Room for bursts of connects: a full backlog refuses Unix clients at once.
    if (::listen(listenFd_, SOMAXCONN) != 0) {
        throw systemError("listen");
    }
}

std::string NbdServer::uri() const {
    return uri_;
}

std::size_t NbdServer::connectionsServed() const {
    qvthreads::MutexLock lock(mutex_);
    return served_;
}

void NbdServer::stop() {
    const std::uint64_t one = 1;
    // Only ever counts up, so it stays readable: every wait sees the stop.
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
}

void NbdServer::serve(int extraStopFd) {
    for (;;) {
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {extraStopFd, POLLIN, 0}};
        // The time-out makes the loop come round about once a second even without clients, so that
        // finished threads get joined. After an interrupted poll revents are still 0, and the loop
        // just goes round again.
        const int ready = poll(fds, extraStopFd >= 0 ? 3 : 2, 1000);
        reap(false);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            break;
        }
        if (extraStopFd >= 0 && (fds[2].revents & POLLIN) != 0) {
            // The connections watch only stopFd_, so the outside signal has to be passed on to
            // them.
            stop();
            break;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        qvthreads::MutexLock lock(mutex_);
        // Ended connections count until reap() has taken them out. A client over the limit is
        // closed without a handshake.
        if (connections_.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly on Unix
        auto& connection = *connections_.emplace_back(std::make_unique<Connection>());
        connection.thread = std::thread([this, &connection, fd] { runConnection(connection, fd); });
        ++served_;
    }
    reap(true);
}

void NbdServer::runConnection(Connection& connection, int fd) {
    SocketChannel channel(fd, stopFd_);
    // One deadline covers the whole handshake, so sending a byte now and then does not extend it.
    // It is lifted for transmission, where a client may stay idle between requests.
    channel.setDeadline(SocketChannel::Clock::now() + kHandshakeLimit);
    if (negotiate(channel, export_) == HandshakeEnd::Transmission) {
        channel.setDeadline(std::nullopt);
        Transmission transmission(channel, backend_, export_, kWorkersPerConnection, &budget_);
        transmission.run();
    }
    // Set after the Transmission's scope has ended and its workers are joined, so a join in
    // reap(false) has little left to wait for.
    connection.done = true;
}

void NbdServer::reap(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        qvthreads::MutexLock lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                // The iterator moves on before the splice; afterwards the node belongs to ended,
                // and stepping from it would walk the wrong list.
                ended.splice(ended.end(), connections_, it++);
            } else {
                ++it;
            }
        }
    }
    // Joined without mutex_, because with all set this can last as long as the running requests,
    // and connectionsServed() must not wait for that.
    for (auto& connection : ended) {
        connection->thread.join();
    }
#ifdef __GLIBC__
    // What the clients' requests took goes back to the system with them.
    if (!ended.empty()) {
        malloc_trim(0);
    }
#endif
}

}  // namespace nbd
