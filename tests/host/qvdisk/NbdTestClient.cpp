/*
 * Speaks the client side of NBD over a Unix stream socket, one message at a time, so that tests
 * can also send wrong or unfinished ones. All traffic passes through send and receive, which
 * report failure by their result and do not throw. The caller keeps the order: greeting, client
 * flags, options, then requests. go covers everything up to the point where requests may start.
 * The socket descriptor carries the connection from call to call, and it is -1 when there is none.
 */
#include "tests/host/qvdisk/NbdTestClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/qvdisk/nbd/NbdWire.h"

namespace qvdisk::testing {

namespace {
// Bounds each single wait for data, not a whole message: receive starts a new wait for every
// piece.
constexpr int kWaitMs = 10000;
}

Bytes be32(std::uint32_t value) {
    Bytes out;
    nbd::put32(out, value);
    return out;
}

Bytes be64(std::uint64_t value) {
    Bytes out;
    nbd::put64(out, value);
    return out;
}

// Layout: 32-bit name length, name, 16-bit item count, items. "disk" with one item takes 4 + 4 + 2
// + 2 = 12 bytes.
Bytes goData(const std::string& name, const std::vector<std::uint16_t>& items) {
    Bytes out;
    out.reserve(4 + name.size() + 2 + 2 * items.size());
    nbd::put32(out, std::uint32_t(name.size()));
    for (const char c : name) {  // a range insert here trips gcc 12's -O3 overflow check
        out.push_back(static_cast<std::uint8_t>(c));
    }
    nbd::put16(out, std::uint16_t(items.size()));
    for (std::uint16_t item : items) {
        nbd::put16(out, item);
    }
    return out;
}

NbdTestClient::NbdTestClient(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts out zeroed and the copy leaves its last byte alone, so the path is
    // always terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

NbdTestClient::~NbdTestClient() {
    hangUp();
}

void NbdTestClient::hangUp() {
    if (fd_ >= 0) {
        close(fd_);
        // Marks the connection as gone, so the destructor does not close the same number again
        // after an explicit hangUp.
        fd_ = -1;
    }
}

bool NbdTestClient::send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the server into a false result, where SIGPIPE would end the test
        // process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

// Gives exactly n bytes or nothing. If the server closes or falls silent halfway, the bytes
// already read are dropped.
std::optional<Bytes> NbdTestClient::receive(std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    while (got < n) {
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, kWaitMs) != 1) {
            return std::nullopt;
        }
        const ssize_t r = recv(fd_, out.data() + got, n - got, 0);
        if (r <= 0) {
            return std::nullopt;
        }
        got += std::size_t(r);
    }
    return out;
}

// Waits for the end of the connection. Data arriving instead gives false, and one byte of it is
// consumed.
bool NbdTestClient::closedByServer() {
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, kWaitMs) != 1) {
        return false;
    }
    std::uint8_t byte = 0;
    // Closed with bytes of ours unread, the connection is reset instead.
    const ssize_t n = recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool NbdTestClient::greeting() {
    // 18 bytes: two 64-bit magics and 16 bits of flags. The flags must match exactly, so an extra
    // one fails too.
    const auto bytes = receive(18);
    return bytes && nbd::get64(bytes->data()) == nbd::kServerMagic &&
           nbd::get64(bytes->data() + 8) == nbd::kOptionMagic &&
           nbd::get16(bytes->data() + 16) == (nbd::kFlagFixedNewstyle | nbd::kFlagNoZeroes);
}

bool NbdTestClient::sendFlags(std::uint32_t flags) {
    return send(be32(flags));
}

bool NbdTestClient::sendOption(std::uint32_t option, const Bytes& data) {
    Bytes out;
    nbd::put64(out, nbd::kOptionMagic);
    nbd::put32(out, option);
    nbd::put32(out, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return send(out);
}

std::optional<NbdTestClient::OptionReply> NbdTestClient::optionReply() {
    // The fixed part is 8 bytes of magic and three 32-bit fields, 20 in all. The last field says
    // how much data follows.
    const auto head = receive(20);
    if (!head || nbd::get64(head->data()) != nbd::kOptionReplyMagic) {
        return std::nullopt;
    }
    OptionReply reply;
    reply.option = nbd::get32(head->data() + 8);
    reply.type = nbd::get32(head->data() + 12);
    const std::uint32_t length = nbd::get32(head->data() + 16);
    if (length > 0) {
        auto data = receive(length);
        if (!data) {
            return std::nullopt;
        }
        reply.data = std::move(*data);
    }
    return reply;
}

// True only once the server acknowledges GO; an error reply gives false. size and flags may be
// null, and they stay untouched if no export info arrives.
bool NbdTestClient::go(const std::string& name, std::uint64_t* size, std::uint16_t* flags) {
    if (!greeting() || !sendFlags(nbd::kClientFixedNewstyle | nbd::kClientNoZeroes) ||
        !sendOption(nbd::kOptGo, goData(name, {nbd::kInfoBlockSize}))) {
        return false;
    }
    for (;;) {
        const auto reply = optionReply();
        if (!reply || reply->option != nbd::kOptGo) {
            return false;
        }
        if (reply->type == nbd::kRepAck) {
            return true;
        }
        if (reply->type != nbd::kRepInfo || reply->data.size() < 2) {
            return false;
        }
        // 12 bytes are the 2 of the info type, 8 of size and 2 of flags. Other info replies are
        // passed over.
        if (nbd::get16(reply->data.data()) == nbd::kInfoExport && reply->data.size() == 12) {
            if (size != nullptr) {
                *size = nbd::get64(reply->data.data() + 2);
            }
            if (flags != nullptr) {
                *flags = nbd::get16(reply->data.data() + 10);
            }
        }
    }
}

// length is sent as given and not compared with the payload, so a test can announce more data than
// it sends.
bool NbdTestClient::request(std::uint16_t type, std::uint64_t cookie, std::uint64_t offset,
                            std::uint32_t length, std::uint16_t flags, const Bytes& payload) {
    Bytes out;
    nbd::put32(out, nbd::kRequestMagic);
    nbd::put16(out, flags);
    nbd::put16(out, type);
    nbd::put64(out, cookie);
    nbd::put64(out, offset);
    nbd::put32(out, length);
    out.insert(out.end(), payload.begin(), payload.end());
    return send(out);
}

// Reads the header only. After a successful read request the caller must receive the data itself,
// or the next reply would start in the middle of it.
std::optional<NbdTestClient::Reply> NbdTestClient::reply() {
    const auto head = receive(nbd::kReplySize);
    if (!head || nbd::get32(head->data()) != nbd::kSimpleReplyMagic) {
        return std::nullopt;
    }
    return Reply{nbd::get32(head->data() + 4), nbd::get64(head->data() + 8)};
}

}  // namespace qvdisk::testing
