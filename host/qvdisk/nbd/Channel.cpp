#include "host/qvdisk/nbd/Channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace nbd {

namespace {

// A client that stops sending in the middle of a message while the server
// shuts down is given this long to finish it.
constexpr int kStragglerMs = 5000;

}  // namespace

SocketChannel::SocketChannel(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

SocketChannel::~SocketChannel() {
    close(fd_);
}

bool SocketChannel::read(std::span<std::uint8_t> data, bool atBoundary) {
    std::size_t got = 0;
    bool stopping = false;
    while (got < data.size()) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = poll(fds, stopping ? 1 : 2, stopping ? kStragglerMs : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (ready == 0) {
            return false;  // silent while stopping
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
    return true;
}

}  // namespace nbd
