// A byte stream to one client. Reads take whole messages' parts; a read at a
// message boundary gives up when the server stops, one inside a message
// finishes unless the peer stays silent for long. Writes send a message in
// one piece and are not synchronised: callers writing from several threads
// hold a lock of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nbd {

class Channel {
public:
    virtual ~Channel() = default;
    // Exactly data.size() bytes; false on end of stream, failure or (only
    // when atBoundary and nothing was read yet) a stop.
    virtual bool read(std::span<std::uint8_t> data, bool atBoundary = false) = 0;
    // head, then body; false when the peer is gone.
    virtual bool write(std::span<const std::uint8_t> head,
                       std::span<const std::uint8_t> body = {}) = 0;
};

// A connected socket, owned and closed by the channel. stopFd (not owned)
// becomes readable when the server stops. A failed write (peer gone, or its
// send time-out passed) shuts the socket down both ways.
class SocketChannel : public Channel {
public:
    SocketChannel(int fd, int stopFd);
    ~SocketChannel() override;
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    bool read(std::span<std::uint8_t> data, bool atBoundary = false) override;
    bool write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) override;

private:
    int fd_;
    int stopFd_;
};

}  // namespace nbd
