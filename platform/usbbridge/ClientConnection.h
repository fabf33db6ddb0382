// One process's connection to the bridge: bus messages read from it (its
// bulk-out transfers, and its cancels) and messages queued to it, sent as
// the socket takes them. Never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/usbscan/SocketWire.h"

namespace usbbridge {

class ClientConnection {
public:
    // Takes fd (non-blocking).
    ClientConnection(int fd, int id);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int fd() const { return fd_; }
    int id() const { return id_; }

    // What a caller asks of the device, in the order it asked.
    class Requests {
    public:
        virtual ~Requests() = default;
        // A whole Bulk message: one bulk-out transfer.
        virtual void transfer(ClientConnection& from, std::vector<std::uint8_t> bytes) = 0;
        // A Cancel: what is still in flight for it is given up.
        virtual void cancel(ClientConnection& from) = 0;
    };

    // Reads what has arrived and hands each whole message to requests.
    // False when the connection has ended or broke the bus (a message a
    // host does not send, a transfer over kMaxTransfer, a Cancel with a
    // payload).
    bool receive(Requests& requests);

    void queue(usbscan::wire::MessageType type, const std::uint8_t* bytes, std::size_t size);
    // Sends what the socket takes now. False when the connection is broken.
    bool flush();
    bool hasQueued() const { return !out_.empty(); }
    // A connection found broken is closed at the end of the round.
    void markBroken() { broken_ = true; }
    bool broken() const { return broken_; }
    std::size_t queuedBytes() const { return queuedBytes_; }

    // Larger bulk-out transfers are refused (the bridge buffers each whole).
    static constexpr std::uint32_t kMaxTransfer = 1024 * 1024;

private:
    int fd_;
    int id_;
    bool broken_ = false;

    std::uint8_t header_[usbscan::wire::kHeaderSize] = {};
    std::size_t headerReceived_ = 0;
    bool inPayload_ = false;
    std::vector<std::uint8_t> payload_;
    std::size_t payloadReceived_ = 0;

    std::deque<std::vector<std::uint8_t>> out_;  // whole messages, header included
    std::size_t sent_ = 0;                       // of out_.front()
    std::size_t queuedBytes_ = 0;
};

}  // namespace usbbridge
