/*
 * Connects to the camera simulator's Unix socket and carries framed messages both ways. The
 * constructor takes the first message, which must be the descriptors, before a thread does all
 * further receiving. That thread hands bulk and interrupt payloads to the receiver, while send()
 * writes on its caller's thread. A line that ends before the destructor runs is reported as lost.
 */
#include "tests/usbbridge/SimulatorLink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/usbscan/SocketWire.h"
#include "tests/sim/SocketCalls.h"

namespace usbemu {

namespace wire = usbscan::wire;

using qvsim::test::receiveAll;
using qvsim::test::sendAll;

SimulatorLink::SimulatorLink(const std::string& portName, Receiver& receiver)
    : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), receiver_(receiver) {
    const std::string path =
        wire::socketDirectory() + "/" + std::string(wire::stripDevicePrefix(portName));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero too, hence >= here and size() + 1 in the copy.
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("cannot reach the simulator at " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::uint8_t header[wire::kHeaderSize];
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !receiveAll(fd_, header, sizeof header)) {
        ::close(fd_);
        throw std::runtime_error("cannot reach the simulator at " + path);
    }
    const auto decoded = wire::decodeHeader(header);
    std::vector<std::uint8_t> descriptors(decoded ? decoded->length : 0);
    if (!decoded || decoded->type != wire::MessageType::Descriptors ||
        !receiveAll(fd_, descriptors.data(), descriptors.size())) {
        ::close(fd_);
        throw std::runtime_error("the simulator at " + path + " sent no descriptors");
    }
    // Started last: until here the constructor reads the socket itself, and a throw leaves no
    // thread to join.
    thread_ = std::thread([this] { receiveLoop(); });
}

SimulatorLink::~SimulatorLink() {
    // Set before the shutdown that wakes the blocked read, so the loop ends without calling
    // lost(). The join waits for that thread, so a receiver callback must not destroy the link.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
}

bool SimulatorLink::send(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint8_t> message(wire::kHeaderSize + size);
    wire::encodeHeader({wire::MessageType::Bulk, static_cast<std::uint32_t>(size)}, message.data());
    std::memcpy(message.data() + wire::kHeaderSize, bytes, size);
    // One buffer sent under the lock keeps header and payload together when several threads send.
    std::lock_guard<std::mutex> guard(sendMutex_);
    return sendAll(fd_, message.data(), message.size());
}

void SimulatorLink::receiveLoop() {
    for (;;) {
        std::uint8_t header[wire::kHeaderSize];
        const bool got = receiveAll(fd_, header, sizeof header);
        const auto decoded = got ? wire::decodeHeader(header) : std::nullopt;
        std::vector<std::uint8_t> payload(decoded ? decoded->length : 0);
        if (!decoded || !receiveAll(fd_, payload.data(), payload.size())) {
            if (!stopping_) {
                receiver_.lost();
            }
            return;
        }
        // Other types are read in full and dropped, which leaves the stream at the next header.
        if (decoded->type == wire::MessageType::Bulk) {
            receiver_.bulk(std::move(payload));
        } else if (decoded->type == wire::MessageType::Interrupt) {
            receiver_.interrupt(std::move(payload));
        }
    }
}

}  // namespace usbemu
