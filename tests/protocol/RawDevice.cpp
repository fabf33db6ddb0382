/*
 * Plays a scripted device on a Unix socket, so that a test decides byte for byte what the client
 * receives. A server thread accepts connections and sends each the greeting; the first connection
 * also gets a second thread, which runs the test's script with a Connection to talk through. Both
 * threads watch stopping_, and waits are cut into short polls so that stop() takes effect soon.
 * Descriptors stay in connections_ under the mutex and are closed only in the destructor, after
 * both threads have ended.
 */
#include "RawDevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/usbscan/SocketWire.h"
#include "tests/sim/SocketCalls.h"

namespace wire = usbscan::wire;

namespace {

// The longest a waiting thread takes to notice stopping_.
constexpr int kPollMs = 50;
constexpr int kReceiveLimitMs = 5000;

using qvsim::test::sendAll;

bool sendMessage(int fd, wire::MessageType type, const std::vector<std::uint8_t>& payload) {
    std::uint8_t header[wire::kHeaderSize];
    wire::encodeHeader({type, static_cast<std::uint32_t>(payload.size())}, header);
    return sendAll(fd, header, sizeof header) &&
           (payload.empty() || sendAll(fd, payload.data(), payload.size()));
}

}  // namespace

// Collects size bytes across as many reads as it takes, since a stream socket may deliver a
// message in pieces. False means stop, timeout, hang-up or error; part of the data may then be
// consumed, so the stream is no longer at a message boundary.
bool RawDevice::Connection::receiveExactly(void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    int waited = 0;
    while (size > 0) {
        if (stopping_.load() || waited >= kReceiveLimitMs) {
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
            // Only polls without data count, and arriving bytes do not reset the sum: 100 empty
            // polls of 50 ms end the call.
            waited += kPollMs;
            continue;
        }
        const ssize_t n = ::recv(fd_, bytes, size, 0);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> RawDevice::Connection::receiveBulk() {
    std::uint8_t header[wire::kHeaderSize];
    std::optional<wire::MessageHeader> decoded;
    do {  // a cancel leaves nothing in flight here: it is passed over
        if (!receiveExactly(header, sizeof header)) {
            return std::nullopt;
        }
        decoded = wire::decodeHeader(header);
    } while (decoded && decoded->type == wire::MessageType::Cancel && decoded->length == 0);
    // Anything but a bulk message of at most 1 MiB ends the exchange, a cancel with a payload
    // included. The length comes from the peer, so it is checked before memory is allocated for
    // it.
    if (!decoded || decoded->type != wire::MessageType::Bulk || decoded->length > (1u << 20)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> payload(decoded->length);
    // A message without payload is valid and returns an empty vector, which callers can tell from
    // nullopt.
    if (!payload.empty() && !receiveExactly(payload.data(), payload.size())) {
        return std::nullopt;
    }
    return payload;
}

bool RawDevice::Connection::sendBulk(const std::vector<std::uint8_t>& bytes) {
    return !stopping_.load() && sendMessage(fd_, wire::MessageType::Bulk, bytes);
}

bool RawDevice::Connection::sendInterrupt(const std::vector<std::uint8_t>& bytes) {
    return !stopping_.load() && sendMessage(fd_, wire::MessageType::Interrupt, bytes);
}

// Adds no header, so a script can send partial or malformed messages, for instance a cut piece of
// what message() builds.
bool RawDevice::Connection::sendRaw(const std::vector<std::uint8_t>& bytes) {
    return !stopping_.load() && sendAll(fd_, bytes.data(), bytes.size());
}

// Shuts the connection down but leaves the descriptor open, because connections_ still lists it
// and the destructor closes it. Closing it here too could hit a descriptor that has since been
// reused.
void RawDevice::Connection::hangUp() {
    ::shutdown(fd_, SHUT_RDWR);
}

std::vector<std::uint8_t> RawDevice::message(std::uint8_t type,
                                             const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> bytes(wire::kHeaderSize);
    bytes[0] = type;
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        // The length follows the type byte, lowest byte first: 300 is sent as 2C 01 00 00.
        bytes[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<std::uint8_t> RawDevice::standardGreeting() {
    // bulk-out 0x01, bulk-in 0x82, interrupt-in 0x83
    const std::vector<wire::EndpointDescriptor> endpoints = {
        {0x01, 2, 64, 0}, {0x82, 2, 64, 0}, {0x83, 3, 8, 10}};
    return message(static_cast<std::uint8_t>(wire::MessageType::Descriptors),
                   wire::encodeDescriptors(endpoints));
}

RawDevice::RawDevice(Script script, std::vector<std::uint8_t> greeting)
    : script_(std::move(script)), greeting_(std::move(greeting)) {
    static std::atomic<int> counter{0};
    // The process id separates test processes running side by side, and the counter separates
    // devices within one process.
    name_ = "qvraw-" + std::to_string(::getpid() % 100000) + "-" + std::to_string(++counter);
    const std::string dir = wire::socketDirectory();
    if (wire::prepareSocketDirectory(dir) != 0) {
        throw std::runtime_error("socket directory " + dir + " unusable");
    }
    // A socket file left under this name would make bind fail, so it is removed first.
    path_ = dir + "/" + name_;
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("cannot listen on " + path_);
    }
    // Started last, because serve() uses the listener and the greeting at once.
    server_ = std::thread([this] { serve(); });
}

// The order matters. Once the server thread is joined, no connection or script thread can be
// added; shutting the connections down then wakes a script blocked on its socket, and only after
// that can joining it be expected to finish. The joinable checks let a test call this before the
// destructor does.
void RawDevice::stop() {
    stopping_.store(true);
    if (server_.joinable()) {
        server_.join();
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    if (scriptThread_.joinable()) {
        scriptThread_.join();
    }
}

RawDevice::~RawDevice() {
    stop();
    for (const int fd : connections_) {
        ::close(fd);
    }
    ::close(listener_);
    ::unlink(path_.c_str());
}

void RawDevice::serve() {
    while (!stopping_.load()) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Sent before the script thread starts, so the greeting always precedes the script's own
        // bytes.
        sendAll(fd, greeting_.data(), greeting_.size());
        std::lock_guard<std::mutex> guard(mutex_);
        connections_.push_back(fd);
        // Entries are not removed before destruction, so this holds for the first connection only.
        // Later ones get the greeting and then stay open and silent.
        if (connections_.size() == 1) {
            scriptThread_ = std::thread([this, fd] {
                Connection connection(fd, stopping_);
                script_(connection);
            });
        }
    }
}
