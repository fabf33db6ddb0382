// A host that speaks the socket bus by hand: it connects to a simulator's
// socket, sends bulk-out messages and reads whole device messages, every
// wait bounded.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/usbscan/SocketWire.h"

namespace qvsim::test {

// One message as framed on the socket: the type from its header and the payload bytes that
// followed, whose number the header gives.
struct Message {
    usbscan::wire::MessageType type;
    std::vector<std::uint8_t> payload;
};

// Owns its descriptor and closes it when destroyed, hence no copying. Timeouts and a closed peer
// come back as nullopt, while failed connects, failed sends and unreadable headers throw.
class RawHost {
public:
    // portName with or without the "\\.\" prefix.
    explicit RawHost(const std::string& portName) {
        // "\\.\drop-test" and "drop-test" both lead to the file drop-test in the socket directory.
        const std::string path = usbscan::wire::socketDirectory() + "/" +
                                 std::string(usbscan::wire::stripDevicePrefix(portName));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the array holds keeps the last zero of the initialiser as
        // terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // The destructor does not run for an object whose constructor throws, so the
            // descriptor is closed here.
            if (fd_ >= 0) {
                ::close(fd_);
            }
            throw std::runtime_error("cannot connect to " + path);
        }
    }
    // A socket already connected to a simulator, one over TCP among them.
    struct Connected {
        int fd;
    };
    // Takes over the descriptor: the caller must not close it afterwards.
    explicit RawHost(Connected connected) : fd_(connected.fd) {}
    ~RawHost() { ::close(fd_); }
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    void sendBulk(const std::vector<std::uint8_t>& bytes) {
        send(usbscan::wire::MessageType::Bulk, bytes);
    }
    void sendCancel() { send(usbscan::wire::MessageType::Cancel, {}); }

    void send(usbscan::wire::MessageType type, const std::vector<std::uint8_t>& bytes) {
        // Header and payload go out in one buffer and one call. The length in the header counts
        // the payload alone, so a request frame of 8 bytes is announced as 8.
        std::vector<std::uint8_t> message(usbscan::wire::kHeaderSize);
        usbscan::wire::encodeHeader({type, static_cast<std::uint32_t>(bytes.size())},
                                    message.data());
        message.insert(message.end(), bytes.begin(), bytes.end());
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the whole test process. A short count is treated as failure too.
        if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(message.size())) {
            throw std::runtime_error("send failed");
        }
    }

    // The next whole message, or nullopt when none completes within timeout
    // or the device closed (closed() tells which).
    std::optional<Message> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::uint8_t header[usbscan::wire::kHeaderSize];
        // One deadline covers header and payload together, so a late header leaves less time for
        // the rest.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        if (!receive(header, sizeof header, deadline)) {
            return std::nullopt;
        }
        const auto decoded = usbscan::wire::decodeHeader(header);
        // Without a valid length the start of the next message cannot be found, so reading cannot
        // go on.
        if (!decoded) {
            throw std::runtime_error("bad message header");
        }
        Message message{decoded->type, std::vector<std::uint8_t>(decoded->length)};
        // A payload of length 0 succeeds at once, without waiting or looking at the deadline.
        if (!receive(message.payload.data(), message.payload.size(), deadline)) {
            partial_ = message.payload;
            // The buffer was sized for the announced length. Of 100 bytes announced and 40
            // received, only those 40 are kept, without the zeros behind them.
            partial_.resize(partialCount_);
            return std::nullopt;
        }
        return message;
    }

    // The next Bulk message, skipping the Descriptors message.
    std::optional<std::vector<std::uint8_t>> nextBulk(
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        for (;;) {
            // The timeout starts afresh for each message, so one skipped Descriptors message can
            // stretch a 300 ms wait to nearly 600 ms.
            auto message = next(timeout);
            if (!message) {
                return std::nullopt;
            }
            if (message->type == usbscan::wire::MessageType::Bulk) {
                return std::move(message->payload);
            }
        }
    }

    // Set when recv reports end of stream or an error; a mere timeout leaves it false.
    bool closed() const { return closed_; }
    // Payload bytes of a message cut short by the device.
    const std::vector<std::uint8_t>& partial() const { return partial_; }

private:
    // Collects exactly size bytes, since a stream may deliver a message in pieces. On failure
    // partialCount_ tells how many had arrived.
    bool receive(std::uint8_t* out, std::size_t size,
                 std::chrono::steady_clock::time_point deadline) {
        std::size_t got = 0;
        partialCount_ = 0;
        while (got < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                partialCount_ = got;
                return false;
            }
            const ssize_t n = ::recv(fd_, out + got, size - got, 0);
            // poll also reports a hang-up as readable; recv then returns 0, which is how the close
            // is noticed.
            if (n <= 0) {
                closed_ = true;
                partialCount_ = got;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    // Carries the count from a failed receive to next(), which trims the payload with it.
    std::size_t partialCount_ = 0;
    std::vector<std::uint8_t> partial_;
};

// Frames built by hand (the simulator's own coder is not trusted here).
inline std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Takes two digits at a time and skips spaces between pairs, so "02 CE" gives the bytes 0x02
    // and 0xCE.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

}  // namespace qvsim::test
