/*
 * Relays between client sockets and the USB pipes on one thread. Each round of run decides whether
 * to end, tells the pipes what to read, polls everything together, then handles device events,
 * client input, client output and new callers in that order. Client input reaches pipes_ through
 * transfer and cancel. Device data comes back through bulkIn and interrupt, which just queue it
 * for the flush later in the round. While serving, a failed connection is first marked broken and
 * erased only after the input pass, so indexes stay valid during it.
 */
#include "platform/usbbridge/BridgeServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/trace/Trace.h"
#include "platform/usbbridge/SocketListener.h"

namespace usbbridge {

namespace wire = usbscan::wire;

namespace {

// A caller that has not taken this much of what it was sent holds back
// further bulk-in reads (as a device waits for a reader), and gets no more
// interrupts until it catches up.
constexpr std::size_t kMaxQueued = 1024 * 1024;
constexpr std::size_t kMaxConnections = 256;
constexpr int kSendBuffer = 1024 * 1024;
// Transfers still in flight at the end are waited for this long.
constexpr std::chrono::milliseconds kDrainTime{2000};

// Rounds up, so that poll does not wake just before the moment and then spin on a timeout of 0:
// 1.2 ms left gives 2, a time already past gives 0.
int millisecondsUntil(Clock::time_point at, Clock::time_point now) {
    if (at <= now) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
}

}  // namespace

BridgeServer::BridgeServer(libusb_context* context, const ClaimedDevice& device, int listenFd,
                           std::string socketPath, std::chrono::milliseconds linger)
    : context_(context),
      listenFd_(listenFd),
      socketPath_(std::move(socketPath)),
      linger_(linger),
      descriptors_(descriptorPayload(device.interface())),
      pipes_(device, *this) {
    // A signalfd delivers only signals that are blocked, and the mask is not changed here, so
    // these three must be blocked beforehand or they act in their usual way.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    signalFd_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
}

BridgeServer::~BridgeServer() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    if (signalFd_ >= 0) {
        ::close(signalFd_);
    }
}

// When the owner has already been closed no id matches and the bytes are dropped. kMaxQueued is
// not checked here, since data already read from the device cannot be put back; run holds back the
// next reads instead.
void BridgeServer::bulkIn(int owner, const std::uint8_t* bytes, std::size_t size) {
    for (auto& c : connections_) {
        if (c->id() == owner) {
            c->queue(wire::MessageType::Bulk, bytes, size);
            return;
        }
    }
}

void BridgeServer::interrupt(const std::uint8_t* bytes, std::size_t size) {
    for (auto& c : connections_) {
        if (c->queuedBytes() < kMaxQueued) {
            c->queue(wire::MessageType::Interrupt, bytes, size);
        }
    }
}

void BridgeServer::acceptConnections() {
    TRACE_SCOPE("BridgeServer", "acceptConnections");
    // Runs until accept4 fails, so the listening socket has to be non-blocking; otherwise the call
    // after the last waiting caller would stall the whole bridge.
    while (listenFd_ >= 0) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // The directory is ours alone; still, only our own user's processes
        // may reach the device.
        ucred peer{};
        socklen_t peerSize = sizeof peer;
        // A caller over the limit is accepted and closed at once. Left waiting, it would keep the
        // listening socket readable and poll would return without pause.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
            peer.uid != ::getuid() || connections_.size() >= kMaxConnections) {
            TRACE("connection refused");
            ::close(fd);
            continue;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
        auto connection = std::make_unique<ClientConnection>(fd, nextId_++);
        connection->queue(wire::MessageType::Descriptors, descriptors_.data(), descriptors_.size());
        TRACE("connection %d from process %d", connection->id(), static_cast<int>(peer.pid));
        connections_.push_back(std::move(connection));
    }
}

void BridgeServer::close(std::size_t index) {
    TRACE_SCOPE("BridgeServer", "close");
    TRACE("connection %d closed", connections_[index]->id());
    // Done while the id can still be read from the connection. If this caller owns the bulk-in
    // data, reads in flight for it are cancelled, so the next owner does not get them.
    pipes_.forget(connections_[index]->id());
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    if (connections_.empty()) {
        idleSince_ = Clock::now();
    }
}

bool BridgeServer::leave() {
    TRACE_SCOPE("BridgeServer", "leave");
    ::unlink(socketPath_.c_str());
    // Someone may have connected just before the name went: serve them on.
    acceptConnections();
    if (connections_.empty()) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        return true;
    }
    // Someone did get in, so a new socket takes the name just removed. If that fails, poll ignores
    // the negative descriptor and acceptConnections does nothing, so the bridge ends once these
    // callers have left and linger has passed.
    const int fresh = listenOn(socketPath_);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    listenFd_ = fresh;  // -1: these callers are the last ones
    return false;
}

void BridgeServer::handleLibusbEvents(int timeoutMs) {
    // 1500 ms becomes 1 s and 500000 us. A timeout of 0 handles what is ready without waiting.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    libusb_handle_events_timeout_completed(context_, &timeout, nullptr);
}

// A failure is only marked, because this can run inside transfer while run is walking
// connections_, and erasing an entry there would shift its indexes.
void BridgeServer::receiveFrom(ClientConnection& connection) {
    if (!connection.broken() && !connection.receive(*this)) {
        connection.markBroken();
    }
}

void BridgeServer::transfer(ClientConnection& from, std::vector<std::uint8_t> bytes) {
    // A caller writes only once the previous one has written its last
    // transfer (the camera lock above takes turns), so whatever still
    // waits on the previous writer's connection came first.
    if (lastWriter_ != from.id()) {
        for (auto& c : connections_) {
            if (c->id() == lastWriter_) {
                // This calls transfer again for the previous writer, whose id still equals
                // lastWriter_, so the nesting stops at one level. That is why lastWriter_ changes
                // only afterwards. With 1 as last writer and 2 sending, what is read from 1 here
                // goes to the pipes before the transfer from 2.
                receiveFrom(*c);
                break;
            }
        }
        lastWriter_ = from.id();
    }
    pipes_.write(from.id(), std::move(bytes), Clock::now());
}

void BridgeServer::cancel(ClientConnection& from) {
    TRACE_SCOPE("BridgeServer", "cancel");
    TRACE("connection %d cancels its transfers", from.id());
    pipes_.cancel(from.id());
}

BridgeServer::Ending BridgeServer::run() {
    TRACE_SCOPE("BridgeServer", "run");
    // Counts from the start, so the first caller has the full linger time to connect.
    idleSince_ = Clock::now();
    Ending ending = Ending::Idle;
    std::vector<pollfd> polls;
    for (;;) {
        const auto now = Clock::now();
        if (pipes_.gone()) {
            TRACE("the device has gone");
            ending = Ending::DeviceGone;
            break;
        }
        // leave removes the socket name, so it stands last in the condition and runs only when
        // nobody is connected and the time is up.
        if (connections_.empty() && now - idleSince_ >= linger_ && leave()) {
            ending = Ending::Idle;
            break;
        }
        pipes_.setListening(!connections_.empty());
        bool held = false;
        // Only the owner's queue counts, as bulk-in data goes to no one else; another slow caller
        // does not hold up the device. Reading resumes in a round that finds the queue below
        // kMaxQueued.
        for (const auto& c : connections_) {
            held = held || (c->id() == pipes_.owner() && c->queuedBytes() >= kMaxQueued);
        }
        pipes_.setReadHeld(held);
        pipes_.pump(now);
        // A submit in pump may be what reveals that the device has gone. The check at the top then
        // ends the loop without waiting in poll first.
        if (pipes_.gone()) {
            continue;
        }

        // The order is fixed, as the code below finds entries by position: 0 the signal, 1 the
        // listener, then the connections, then libusb from usbFrom on. Three connections make
        // usbFrom 5.
        polls.clear();
        polls.push_back({signalFd_, POLLIN, 0});
        polls.push_back({listenFd_, POLLIN, 0});
        for (const auto& c : connections_) {
            // POLLOUT is asked for only with data queued; an idle socket is nearly always writable
            // and would make poll return at once.
            polls.push_back(
                {c->fd(), static_cast<short>(POLLIN | (c->hasQueued() ? POLLOUT : 0)), 0});
        }
        const std::size_t usbFrom = polls.size();
        const libusb_pollfd** usbFds = libusb_get_pollfds(context_);
        for (int i = 0; usbFds != nullptr && usbFds[i] != nullptr; ++i) {
            polls.push_back({usbFds[i]->fd, usbFds[i]->events, 0});
        }
        libusb_free_pollfds(usbFds);

        // The nearest deadline wins: one second at most, the end of linger, a retry due in the
        // pipes, or libusb's own timeout.
        int timeout = 1000;
        if (connections_.empty()) {
            timeout = std::min(timeout, millisecondsUntil(idleSince_ + linger_, now));
        }
        if (const auto wake = pipes_.wakeAt()) {
            timeout = std::min(timeout, millisecondsUntil(*wake, now));
        }
        timeval usbTimeout{};
        if (libusb_get_next_timeout(context_, &usbTimeout) == 1) {
            // Microseconds round up to whole milliseconds: 1500 us gives (1500 + 999) / 1000 = 2.
            timeout = std::min(timeout, static_cast<int>(usbTimeout.tv_sec * 1000 +
                                                         (usbTimeout.tv_usec + 999) / 1000));
        }
        const int ready = ::poll(polls.data(), polls.size(), timeout);
        // An interrupted poll is no failure: the revents are still 0, and the round goes on with
        // nothing ready.
        if (ready < 0 && errno != EINTR) {
            ending = Ending::Failed;
            break;
        }
        if ((polls[0].revents & POLLIN) != 0) {
            TRACE("stopped by a signal");
            ending = Ending::Stopped;
            break;
        }
        bool usbReady = false;
        for (std::size_t i = usbFrom; i < polls.size(); ++i) {
            usbReady = usbReady || polls[i].revents != 0;
        }
        // Device events first: completions queue data for the callers.
        if (usbReady || ready == 0) {
            // Also reached when poll timed out, since libusb expires overdue transfers only while
            // its events are handled.
            handleLibusbEvents(0);
        }

        // Connections polled above are the first ones; later ones wait.
        const std::size_t polled = usbFrom - 2;
        for (std::size_t i = 0; i < polled; ++i) {
            if ((polls[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                receiveFrom(*connections_[i]);
            }
        }
        // Runs backwards because close erases entry i and shifts only entries already visited.
        // Queued data is tried whether or not poll reported the socket writable, so what device
        // events queued this round need not wait for the next.
        for (std::size_t i = connections_.size(); i-- > 0;) {
            ClientConnection& c = *connections_[i];
            if (!c.broken() && c.hasQueued() && !c.flush()) {
                c.markBroken();
            }
            if (c.broken()) {
                close(i);
            }
        }
        // Accepting comes last, so connections_ does not grow while its indexes are matched with
        // polls.
        if ((polls[1].revents & POLLIN) != 0) {
            acceptConnections();
        }
    }
    shutDown();
    return ending;
}

void BridgeServer::shutDown() {
    TRACE_SCOPE("BridgeServer", "shutDown");
    ::unlink(socketPath_.c_str());
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // A closed connection is what a caller sees of a device gone.
    while (!connections_.empty()) {
        close(connections_.size() - 1);
    }
    pipes_.stop();
    const auto deadline = Clock::now() + kDrainTime;
    // A cancelled transfer stays in flight until libusb handles its completion, so events are
    // handled in waits of up to 100 ms until the pipes are quiet or the deadline has passed.
    while (!pipes_.quiet() && Clock::now() < deadline) {
        handleLibusbEvents(100);
    }
}

}  // namespace usbbridge
