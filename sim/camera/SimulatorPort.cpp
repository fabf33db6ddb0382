// The simulator's port: its name, its listening socket on the bus, and the
// serving thread's start and stop.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/camera/SimulatorCore.h"
#include "sim/camera/TcpListener.h"

namespace qvsim {

namespace wire = usbscan::wire;

namespace {

constexpr std::size_t kMaxPortName = 19;

// Digits come out lowest first, so each goes in at the front: 1295 is 35 * 36 + 35 and gives "zz".
// The loop runs once even for 0, which gives "0".
std::string toBase36(unsigned long value) {
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 36]);
        value /= 36;
    } while (value != 0);
    return text;
}

std::string uniquePortName() {
    // The process id keeps simulators in different processes apart, the counter those within one.
    // With a five-digit id, "qvsim-" and the second dash leave three digits for the counter, 46655
    // names, before the 15-character limit below is passed.
    static std::atomic<unsigned long> next{1};
    // Kept short: port names must fit 19 bytes with their "\\.\" prefix.
    return "qvsim-" + toBase36(static_cast<unsigned long>(::getpid())) + "-" +
           toBase36(next.fetch_add(1));
}

}  // namespace

// Sets up the port in the caller's thread and throws std::runtime_error when a step fails. The
// destructor does not run for a constructor that throws, so the steps after the sockets are open
// must close them and remove the socket file themselves.
CameraSimulator::Impl::Impl(SimulatorOptions options)
    : pace_(options.paceFullSpeed),
      endpoints_(std::move(options.endpoints)),
      cancelDropsData_(options.cancelDropsData) {
    name_ = std::string(wire::stripDevicePrefix(options.portName));
    if (name_.empty()) {
        name_ = uniquePortName();
    }
    if (!wire::isValidSocketName(name_)) {
        throw std::runtime_error("invalid simulator port name: " + name_);
    }
    // A driver keeps 19 bytes of a port name, "\\.\" included.
    if (name_.size() > kMaxPortName - 4) {
        throw std::runtime_error("simulator port name longer than 15 characters: " + name_);
    }
    for (Picture& picture : options.pictures) {
        pictures_.push_back({detail::share(std::move(picture.jpeg)),
                             detail::share(std::move(picture.thumbnail)), std::move(picture.date),
                             picture.writeProtected, picture.hostility});
    }
    picturesTaken_ = static_cast<std::uint32_t>(pictures_.size());

    const std::string dir = wire::socketDirectory();
    if (const int failure = wire::prepareSocketDirectory(dir); failure != 0) {
        throw std::runtime_error("unsafe or unusable socket directory " + dir + ": " +
                                 std::strerror(failure));
    }
    path_ = dir + "/" + name_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating NUL needs a byte: a sun_path of 108 bytes
    // holds a path of at most 107.
    if (path_.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path_);
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link counts as not a socket, even one that
    // points to a socket, and is left alone.
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            throw std::runtime_error("not a socket: " + path_);
        }
        // A connection that succeeds shows that somebody still listens at this path. A socket file
        // without a listener refuses it, and must go because bind fails on an existing path.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool served =
            probe >= 0 &&
            ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (served) {
            throw std::runtime_error("port already served: " + name_);
        }
        ::unlink(path_.c_str());  // left behind by a simulator that died
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || wakeFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        // Taken before the closes, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
        throw std::runtime_error("cannot serve " + path_ + ": " + reason);
    }
    ::chmod(path_.c_str(), 0600);
    if (!options.tcpAddress.empty()) {
        // listenTcp throws on a bad address or a failed bind. The local socket is already
        // listening by then, so it is undone before the exception goes on.
        try {
            tcpFd_ = listenTcp(options.tcpAddress, options.tcpListenAny, tcpBound_);
        } catch (...) {
            ::close(listenFd_);
            ::close(wakeFd_);
            ::unlink(path_.c_str());
            throw;
        }
    }
    // Started last: serve() runs on this object at once, so the sockets and pictures must be in
    // place, and no step after it can throw with the thread running.
    thread_ = std::thread([this] { serve(); });
}

CameraSimulator::Impl::~Impl() {
    // The order matters: stop_ is set before the wake so that the woken thread finds it, and the
    // join comes before any close so that the thread cannot use a closed descriptor or one whose
    // number was reused.
    stop_.store(true);
    wake();
    thread_.join();
    for (auto& c : connections_) {
        if (c->fd >= 0) {
            ::close(c->fd);
        }
    }
    ::close(listenFd_);
    if (tcpFd_ >= 0) {
        ::close(tcpFd_);
    }
    ::close(wakeFd_);
    ::unlink(path_.c_str());
}

}  // namespace qvsim
