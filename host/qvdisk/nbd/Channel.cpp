#include "host/qvdisk/nbd/Channel.h"

#include <poll.h>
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
constexpr int kStallCheckMs = 50;

}  // namespace

SocketChannel::SocketChannel(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {
    const timeval check{0, kStallCheckMs * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &check, sizeof check);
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
    // Part of a message may have gone: nothing after it could be framed, so
    // a write given up ends the connection here, for the reader too.
    const auto giveUp = [this] {
        stalled_ = false;
        shutdown(fd_, SHUT_RDWR);
        return false;
    };
    Clock::time_point progress = Clock::now();
    while (first < 2) {
        msghdr message{};
        message.msg_iov = pieces + first;
        message.msg_iovlen = 2 - first;
        // A peer gone away must not raise SIGPIPE.
        // Blocking, so the kernel hands on as room comes, but only for
        // kStallCheckMs at a time (SO_SNDTIMEO), so that a stall is seen.
        ssize_t n = sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return giveUp();
            }
            stalled_ = true;
            const Clock::duration stalled = Clock::now() - progress;
            if (stalled >= kSendPatience || (stallLimit_ && stallLimit_(stalled))) {
                return giveUp();
            }
            continue;
        }
        progress = Clock::now();
        stalled_ = false;
        while (first < 2 && std::size_t(n) >= pieces[first].iov_len) {
            n -= ssize_t(pieces[first].iov_len);
            ++first;
        }
        if (first < 2) {
            pieces[first].iov_base = static_cast<std::uint8_t*>(pieces[first].iov_base) + n;
            pieces[first].iov_len -= std::size_t(n);
        }
    }
    return true;
}

bool SocketChannel::peerGone() {
    pollfd probe{fd_, POLLRDHUP, 0};
    return poll(&probe, 1, 0) == 1 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace nbd
