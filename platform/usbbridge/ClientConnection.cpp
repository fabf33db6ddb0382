/*
 * Splits a byte stream into messages and sends queued ones without blocking. receive switches
 * between reading a header and reading a payload, with its progress kept in members, so a message
 * may arrive over several calls. queue appends to out_, and flush sends from its front, with sent_
 * marking how far that message has gone. A socket that is empty or full is no failure: both return
 * true and the caller tries again later.
 */
#include "platform/usbbridge/ClientConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace usbbridge {

namespace wire = usbscan::wire;

namespace {

// Read at most this much per call, so one busy client cannot starve the
// others or the device.
constexpr std::size_t kReceiveBudget = 256 * 1024;

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

ClientConnection::ClientConnection(int fd, int id) : fd_(fd), id_(id) {}

ClientConnection::~ClientConnection() {
    ::close(fd_);
}

bool ClientConnection::receive(Requests& requests) {
    std::size_t budget = kReceiveBudget;
    while (budget > 0) {
        std::uint8_t* target = nullptr;
        std::size_t wanted = 0;
        if (!inPayload_) {
            target = header_ + headerReceived_;
            wanted = sizeof header_ - headerReceived_;
        } else {
            target = payload_.data() + payloadReceived_;
            wanted = std::min(payload_.size() - payloadReceived_, budget);
        }
        ssize_t n = 0;
        if (wanted > 0) {
            n = ::recv(fd_, target, wanted, MSG_DONTWAIT);
            // The peer has closed its end; a message it left half sent is dropped.
            if (n == 0) {
                return false;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return wouldBlock(errno);
            }
            // A header read is not capped by the budget and may exceed it. The min keeps the
            // unsigned count from wrapping: 3 left and 5 read gives 0.
            budget -= std::min(budget, static_cast<std::size_t>(n));
        }
        if (!inPayload_) {
            headerReceived_ += static_cast<std::size_t>(n);
            if (headerReceived_ < sizeof header_) {
                continue;
            }
            headerReceived_ = 0;
            const auto header = wire::decodeHeader(header_);
            if (header && header->type == wire::MessageType::Cancel && header->length == 0) {
                requests.cancel(*this);
                continue;
            }
            // Checked before payload_ is sized, so a header cannot make the bridge allocate more
            // than kMaxTransfer. A length of exactly kMaxTransfer passes.
            if (!header || header->type != wire::MessageType::Bulk ||
                header->length > kMaxTransfer) {
                return false;  // not a host's message: the stream cannot be followed
            }
            payload_.assign(header->length, 0);
            payloadReceived_ = 0;
            inPayload_ = true;
        } else {
            payloadReceived_ += static_cast<std::size_t>(n);
        }
        // Tested after a header too, so a Bulk message of length 0 is handed over at once as an
        // empty transfer.
        if (inPayload_ && payloadReceived_ == payload_.size()) {
            inPayload_ = false;
            requests.transfer(*this, std::move(payload_));
            payload_.clear();
        }
    }
    return true;
}

void ClientConnection::queue(wire::MessageType type, const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint8_t> message(wire::kHeaderSize + size);
    wire::encodeHeader({type, static_cast<std::uint32_t>(size)}, message.data());
    std::copy(bytes, bytes + size, message.begin() + wire::kHeaderSize);
    queuedBytes_ += message.size();
    out_.push_back(std::move(message));
}

bool ClientConnection::flush() {
    while (!out_.empty()) {
        const std::vector<std::uint8_t>& message = out_.front();
        // MSG_NOSIGNAL turns a send to a closed peer into an error; without it SIGPIPE could end
        // the whole bridge.
        const ssize_t n = ::send(fd_, message.data() + sent_, message.size() - sent_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return wouldBlock(errno);
        }
        sent_ += static_cast<std::size_t>(n);
        if (sent_ < message.size()) {
            continue;
        }
        // The count drops only when a message is wholly sent: with 900 of 1000 bytes gone,
        // queuedBytes_ still includes all 1000.
        queuedBytes_ -= message.size();
        out_.pop_front();
        sent_ = 0;
    }
    return true;
}

}  // namespace usbbridge
