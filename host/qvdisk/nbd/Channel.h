// A byte stream to one client. Reads take whole messages' parts; a read at a
// message boundary gives up when the server stops, one inside a message
// finishes unless the peer stays silent for long. Writes send a message in
// one piece and are not synchronised: callers writing from several threads
// hold a lock of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
    // The peer has hung up (whatever it sent before may still be unread).
    virtual bool peerGone() { return false; }
    // A write waits for the peer to take its bytes.
    virtual bool stalled() const { return false; }
    // Ends the connection when a write has waited that long with the peer
    // taking nothing; true when it did. Safe beside the channel's own calls.
    virtual bool cutIfStalled(std::chrono::steady_clock::duration) { return false; }
};

// A connected socket, owned and closed by the channel. stopFd (not owned)
// becomes readable when the server stops. A write gives up when the peer is
// gone or takes nothing for kSendPatience (the socket's send time-out); a
// failed write shuts the socket down both ways, as cutIfStalled does.
class SocketChannel : public Channel {
public:
    static constexpr std::chrono::seconds kSendPatience{30};
    using Clock = std::chrono::steady_clock;

    SocketChannel(int fd, int stopFd);
    ~SocketChannel() override;
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    bool read(std::span<std::uint8_t> data, bool atBoundary = false) override;
    bool write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) override;
    bool peerGone() override;
    bool stalled() const override;
    bool cutIfStalled(Clock::duration limit) override;

    // Reads fail once the deadline has passed (none: they may wait for ever).
    void setDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

private:
    int fd_;
    int stopFd_;
    std::optional<Clock::time_point> deadline_;
    // While a write is under way: when it began, and the bytes the socket
    // held unsent when last looked at, and when they last changed.
    std::atomic<Clock::rep> writeSince_{0};
    std::atomic<int> unsent_{-1};
    std::atomic<Clock::rep> movedAt_{0};
};

}  // namespace nbd
