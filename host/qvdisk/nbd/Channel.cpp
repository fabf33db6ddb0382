#include "host/qvdisk/nbd/Channel.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nbd {

namespace {

// A client that stops sending in the middle of a message while the server
// shuts down is given this long to finish it.
constexpr int kStragglerMs = 5000;
// A write that has seen the peer take nothing for this long is stalled.
constexpr auto kStalledAfter = std::chrono::milliseconds(50);

}  // namespace

SocketChannel::SocketChannel(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {
    // A client that stops reading its replies cannot hold a worker (and a
    // stop) for ever.
    const timeval patience{kSendPatience.count(), 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
}

SocketChannel::~SocketChannel() {
    close(fd_);
}

bool SocketChannel::read(std::span<std::uint8_t> data, bool atBoundary) {
    std::size_t got = 0;
    bool stopping = false;
    while (got < data.size()) {
        int waitMs = stopping ? kStragglerMs : -1;
        if (deadline_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            waitMs = waitMs < 0 ? int(left.count()) : std::min(waitMs, int(left.count()));
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = poll(fds, stopping ? 1 : 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (ready == 0) {
            return false;  // silent while stopping, or past the deadline
        }
        if (!stopping && (fds[1].revents & POLLIN) != 0) {
            if (atBoundary && got == 0) {
                return false;
            }
            stopping = true;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        const ssize_t n = recv(fd_, data.data() + got, data.size() - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += std::size_t(n);
    }
    return true;
}

bool SocketChannel::write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
    iovec pieces[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                       {const_cast<std::uint8_t*>(body.data()), body.size()}};
    std::size_t first = 0;
    const Clock::rep began = Clock::now().time_since_epoch().count();
    unsent_ = -1;
    movedAt_ = began;
    writeSince_ = began;
    while (first < 2) {
        msghdr message{};
        message.msg_iov = pieces + first;
        message.msg_iovlen = 2 - first;
        // A peer gone away must not raise SIGPIPE.
        ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Part of a message may have gone: nothing after it could be
            // framed, so the connection ends here, for the reader too.
            writeSince_ = 0;
            shutdown(fd_, SHUT_RDWR);
            return false;
        }
        while (first < 2 && std::size_t(n) >= pieces[first].iov_len) {
            n -= ssize_t(pieces[first].iov_len);
            ++first;
        }
        if (first < 2) {
            pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + n;
            pieces[first].iov_len -= std::size_t(n);
        }
    }
    writeSince_ = 0;
    return true;
}

bool SocketChannel::stalled() const {
    // Known only from cutIfStalled's looks, taken while someone waits for
    // memory: otherwise a slow write is just slow.
    return writeSince_ != 0 && unsent_ != -1 &&
           Clock::now() - Clock::time_point(Clock::duration(movedAt_.load())) >= kStalledAfter;
}

bool SocketChannel::cutIfStalled(Clock::duration limit) {
    if (writeSince_ == 0) {
        return false;
    }
    // What the peer takes shows as the socket's unsent bytes going down.
    int unsent = 0;
    const Clock::time_point now = Clock::now();
    if (ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent != unsent_.exchange(unsent)) {
        movedAt_ = now.time_since_epoch().count();
        return false;
    }
    if (writeSince_ == 0 || now - Clock::time_point(Clock::duration(movedAt_.load())) < limit) {
        return false;
    }
    shutdown(fd_, SHUT_RDWR);  // the blocked write fails at once
    return true;
}

bool SocketChannel::peerGone() {
    pollfd probe{fd_, POLLRDHUP, 0};
    return poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace nbd
