// The serving thread: one poll loop for the listening socket, the wake-up
// event and every connection; it reads whole bus messages from the hosts and
// writes queued device messages as their time comes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "sim/camera/SimulatorCore.h"

namespace qvsim {

namespace wire = usbscan::wire;
using detail::hex;
using detail::share;

namespace {

// Compared with the length in the header before the payload is awaited, so a huge announced length
// cannot make the input buffer grow to match. Exactly 65536 bytes is still accepted.
constexpr std::uint32_t kMaxHostMessage = 64 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr int kSendBuffer = 1024 * 1024;

}  // namespace

// Each round first builds the poll list and the timeout under the mutex, waits without it, then
// takes it again to handle what came in. stop_ is tested only at the top, so a thread that sets it
// must also call wake(), or a poll without a timeout goes on sleeping.
void CameraSimulator::Impl::serve() {
    std::vector<pollfd> polls;
    while (!stop_.load()) {
        polls.clear();
        polls.push_back({wakeFd_, POLLIN, 0});
        polls.push_back({listenFd_, POLLIN, 0});
        // Polled always, as -1 is skipped by poll: the indices stay fixed.
        polls.push_back({tcpFd_, POLLIN, 0});
        // -1 lets poll wait without limit; the loops below lower it to the nearest due time.
        // Messages due in 40 and 15 ms and a suspicion expiring in 25 ms give 15.
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const auto now = Clock::now();
            for (auto& c : connections_) {
                short events = POLLIN;
                if (const OutMessage* next = nextFor(*c); next != nullptr) {
                    const auto due = next->notBefore;
                    // POLLOUT is asked for only when a message is due. An idle socket is nearly
                    // always writable, so asking earlier would make poll return at once, round
                    // after round.
                    if (due <= now) {
                        events |= POLLOUT;
                    } else {
                        // Rounded up: 0.4 ms left becomes 1. Rounding down would give 0 and spin
                        // until the message is due.
                        const auto wait =
                            std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                        timeout = timeout < 0 ? static_cast<int>(wait)
                                              : std::min(timeout, static_cast<int>(wait));
                    }
                }
                polls.push_back({c->fd, events, 0});
            }
            for (const Suspicion& s : suspicions_) {
                // A deadline already past counts as 0, since a negative timeout would make poll
                // wait without limit.
                const auto wait = std::max<long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(s.deadline - now).count());
                timeout = timeout < 0 ? static_cast<int>(wait)
                                      : std::min(timeout, static_cast<int>(wait));
            }
        }
        // After an interrupted poll no descriptor is marked ready, and the round still goes on to
        // sending and to expired suspicions. Other errors end the loop.
        if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if ((polls[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            for (Bytes& event : pendingEvents_) {
                // One shared body serves all the connections, each message having its own header
                // and progress. Interrupt messages are not bulk, so they go to each connection's
                // own queue and not to the endpoint.
                const SharedBytes body = share(std::move(event));
                for (auto& c : connections_) {
                    queue(*c, wire::MessageType::Interrupt, body, 0, body->size());
                }
            }
            pendingEvents_.clear();
        }
        if ((polls[1].revents & POLLIN) != 0) {
            acceptConnections(listenFd_);
        }
        if ((polls[2].revents & POLLIN) != 0) {
            acceptConnections(tcpFd_);
        }
        // Connections polled above are the first ones of connections_; any
        // accepted just now wait for the next round.
        const std::size_t polled = polls.size() - 3;
        for (std::size_t i = 0; i < polled && i < connections_.size(); ++i) {
            Connection& c = *connections_[i];
            const short revents = polls[i + 3].revents;
            // Hang-ups and errors go to receive() too, where recv reports them and the connection
            // is closed. Left alone, they would make every later poll return at once.
            if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                receive(c);
            }
        }
        // Not limited to the sockets poll found writable: replies queued by receive() just now can
        // leave in this round, and a full socket merely makes flush() return.
        for (auto& c : connections_) {
            if (!c->dead) {
                flush(*c);
            }
        }
        // Comes after receive(), so bytes already waiting from a host are taken in before a
        // deadline is judged.
        judgeExpired(Clock::now());
        // Erased only here, once polls and connections_ no longer need matching indices. Until
        // then closeConnection() just marks the entry, which keeps references to it valid.
        std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
    }
}

// Accepts until accept4 fails, normally because no host is waiting. listenFd must be non-blocking,
// or the last call would hang with the mutex held.
void CameraSimulator::Impl::acceptConnections(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // Accepted and closed rather than left waiting, as a waiting host would keep the listener
        // readable and the loop spinning.
        if (connections_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        // Room for bulk data ahead of the reader: the loop refills only
        // when poll reports the socket writable again.
        const int sendBuffer = kSendBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        if (listenFd == tcpFd_) {
            // Small replies go at once, as a USB transfer would.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = nextConnectionId_++;
        const SharedBytes descriptors = share(wire::encodeDescriptors(endpoints_));
        // Queued before the connection joins the list, so the descriptors are the first thing a
        // host reads.
        queue(*c, wire::MessageType::Descriptors, descriptors, 0, descriptors->size());
        connections_.push_back(std::move(c));
    }
}

// hostHungUp is true when recv or send shows the host gone, false when the camera closes by itself
// after a bad header or a closeAfter message. In the second case unsent data is discarded with the
// queue. The object itself survives, marked dead, so callers can still test c.dead afterwards.
void CameraSimulator::Impl::closeConnection(Connection& c, bool hostHungUp) {
    judgeSuspicions(c.id, !hostHungUp);
    // A host that goes away takes only the bytes it received: the rest of
    // what it was reading stays on the camera's endpoint. (Once another host
    // has written, what this one was still receiving was out of the camera.)
    if (reader_ == c.id) {
        // Must run before c.out is cleared below, as it takes the unsent bulk messages out of that
        // queue.
        if (hostHungUp && !cancelDropsData_) {
            returnToEndpoint(c, true);
        }
        // Zero stands for no reader, so connection ids must not use it. Bulk data then waits on
        // the endpoint until some connection sends a message other than Cancel.
        reader_ = 0;
    }
    if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
    }
    c.dead = true;
    c.exchangeOpen = false;
    c.awaitingAck = false;
    c.out.clear();
}

// Reads until the socket is empty and handles the messages that are complete. A partial one stays
// in c.input until more bytes arrive.
void CameraSimulator::Impl::receive(Connection& c) {
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeConnection(c, true);
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        c.input.insert(c.input.end(), chunk, chunk + n);
        // Whole wire messages from the host.
        std::size_t used = 0;
        while (!c.dead && c.input.size() - used >= wire::kHeaderSize) {
            const auto header = wire::decodeHeader(c.input.data() + used);
            const bool cancel = header && header->type == wire::MessageType::Cancel;
            if (!header || (header->type != wire::MessageType::Bulk && !cancel) ||
                header->length > kMaxHostMessage) {
                violation("connection %d: bad message header %s", c.id,
                          hex(c.input.data() + used, wire::kHeaderSize).c_str());
                closeConnection(c);
                return;
            }
            // A host cancelling on its way out does not speak to the camera.
            if (!cancel) {
                // From here to readerCancelled_ the header alone is enough, so these steps run
                // again for each chunk of a long payload. They must bear repetition: the second
                // time reader_ is already c.id and nothing is handed back.
                judgeSuspicions(c.id, true);
                // Its transfer went out last: bulk-in goes to it now, the
                // previous reader's not yet begun included.
                if (reader_ != c.id && !cancelDropsData_) {
                    for (auto& other : connections_) {
                        if (other->id == reader_ && !other->dead) {
                            // false leaves a message already begun with the old reader, whose
                            // header has promised its full length.
                            returnToEndpoint(*other, false);
                        }
                    }
                }
                reader_ = c.id;
                readerCancelled_ = false;
            }
            // used is not advanced, so the erase below keeps this header and the next pass decodes
            // it again. The loop condition keeps the subtraction from wrapping.
            if (c.input.size() - used - wire::kHeaderSize < header->length) {
                break;
            }
            if (!cancel) {
                onHostPayload(c, c.input.data() + used + wire::kHeaderSize, header->length);
            } else {
                honourCancel(c);
            }
            used += wire::kHeaderSize + header->length;
        }
        // A closed connection has descriptor -1, so it must not go round to recv again.
        if (c.dead) {
            return;
        }
        // Erased once per chunk, not once per message, so many small messages cost a single shift
        // of the buffer.
        c.input.erase(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

// The message covers length bytes of body from offset, so several messages can share one buffer.
// The returned reference lets the caller set a due time or flags, but only while it holds the
// mutex: once flush() runs, the message may be sent and gone.
CameraSimulator::Impl::OutMessage& CameraSimulator::Impl::queue(Connection& c,
                                                                wire::MessageType type,
                                                                SharedBytes body,
                                                                std::size_t offset,
                                                                std::size_t length) {
    OutMessage message;
    wire::encodeHeader({type, static_cast<std::uint32_t>(length)}, message.header);
    message.body = std::move(body);
    message.offset = offset;
    message.length = length;
    message.bulk = type == wire::MessageType::Bulk;
    return push(c, std::move(message));
}

CameraSimulator::Impl::OutMessage& CameraSimulator::Impl::push(Connection& c, OutMessage message) {
    // The connection that finally sends a bulk message may not be the one it was queued for, so
    // the owner is recorded for endExchange().
    message.owner = c.id;
    if (message.bulk && !cancelDropsData_) {
        endpoint_.push_back(std::move(message));
        return endpoint_.back();
    }
    c.out.push_back(std::move(message));
    return c.out.back();
}

// Looks without taking, so that serve() can choose poll events and timeout. Its conditions must
// match those of takeFromEndpoint(), or poll would wake for a message flush() then leaves alone. A
// connection's own queue comes before the endpoint.
const CameraSimulator::Impl::OutMessage* CameraSimulator::Impl::nextFor(const Connection& c) const {
    if (!c.out.empty()) {
        return &c.out.front();
    }
    if (c.id == reader_ && !readerCancelled_ && !endpoint_.empty()) {
        return &endpoint_.front();
    }
    return nullptr;
}

// Moves one message at a time, and flush() asks only when c.out is empty. The rest stay on the
// endpoint, where a change of reader or a cancel can still hold them back. A first message not yet
// due also holds those behind it.
bool CameraSimulator::Impl::takeFromEndpoint(Connection& c, Clock::time_point now) {
    if (c.id != reader_ || readerCancelled_ || endpoint_.empty() ||
        endpoint_.front().notBefore > now) {
        return false;
    }
    c.out.push_back(std::move(endpoint_.front()));
    endpoint_.pop_front();
    return true;
}

// Takes the bulk messages back out of c.out. Others stay, as do closeAfter messages, which belong
// to this connection, and begun ones unless begunToo is set.
void CameraSimulator::Impl::returnToEndpoint(Connection& c, bool begunToo) {
    std::deque<OutMessage> kept;
    std::vector<OutMessage> back;
    for (OutMessage& m : c.out) {
        if (!m.bulk || m.closeAfter || (m.sent != 0 && !begunToo)) {
            kept.push_back(std::move(m));
            continue;
        }
        // What the host did not receive of it goes back as a message of its own.
        const std::size_t bodySent = m.sent < wire::kHeaderSize ? 0 : m.sent - wire::kHeaderSize;
        // With a body of 1000 bytes of which 300 went out, offset grows by 300, length becomes 700
        // and a new header announces 700. If only part of the header went out, the whole body goes
        // back.
        m.offset += bodySent;
        m.length -= bodySent;
        m.sent = 0;
        wire::encodeHeader({wire::MessageType::Bulk, static_cast<std::uint32_t>(m.length)},
                           m.header);
        back.push_back(std::move(m));
    }
    c.out = std::move(kept);
    // Put at the front in their old order, since they left the endpoint before what is there now:
    // A and B returned to an endpoint holding C give A, B, C.
    endpoint_.insert(endpoint_.begin(), std::make_move_iterator(back.begin()),
                     std::make_move_iterator(back.end()));
}

// Searches by id because the owner may have closed and been erased before its message was sent;
// then nothing matches and nothing is done.
void CameraSimulator::Impl::endExchange(int owner) {
    for (auto& c : connections_) {
        if (c->id == owner) {
            c->exchangeOpen = false;
        }
    }
}

// Sends until nothing is left, the first message is not yet due or the socket is full. Progress is
// kept in m.sent, so a later round resumes at the exact byte.
void CameraSimulator::Impl::flush(Connection& c) {
    const auto now = Clock::now();
    while (!c.dead && (!c.out.empty() || takeFromEndpoint(c, now))) {
        OutMessage& m = c.out.front();
        if (m.notBefore > now) {
            return;
        }
        iovec pieces[2];
        int count = 0;
        // One or two pieces remain: the rest of the header, the rest of the body, or both. A
        // message with an empty body has just the header.
        if (m.sent < wire::kHeaderSize) {
            pieces[count++] = {m.header + m.sent, wire::kHeaderSize - m.sent};
        }
        const std::size_t bodySent = m.sent < wire::kHeaderSize ? 0 : m.sent - wire::kHeaderSize;
        if (bodySent < m.length) {
            // iovec has no const pointer, but sendmsg only reads the bytes, so the shared body is
            // not changed.
            pieces[count++] = {const_cast<std::uint8_t*>(m.body->data()) + m.offset + bodySent,
                               m.length - bodySent};
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL turns a write to a departed host into an error return; without it SIGPIPE
        // could end the process.
        const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                // The message stays at the front of the queue, so nextFor() finds it and serve()
                // asks for POLLOUT in the next round.
                return;
            }
            closeConnection(c, true);
            return;
        }
        m.sent += static_cast<std::size_t>(n);
        if (m.sent < wire::kHeaderSize + m.length) {
            continue;
        }
        if (m.bulk) {
            ++bulkMessagesSent_;
        }
        if (m.endsExchange) {
            endExchange(m.owner);
        }
        // closeConnection() clears c.out and so destroys m. Returning here avoids touching m or
        // popping from an empty queue.
        if (m.closeAfter) {
            closeConnection(c);
            return;
        }
        c.out.pop_front();
    }
}

// Makes wakeFd_ readable, which ends a poll even without a timeout. Call it after changing the
// shared state, as signalEvent() does, so the round it starts finds the change.
void CameraSimulator::Impl::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace qvsim
