// Fuzzes what the device bridge reads from its callers: arbitrary bytes on a
// caller's connection, arriving in pieces of sizes chosen by the input, read
// by ClientConnection as the bridge reads them. What it hands on must be
// exactly what a plain reading of the bus finds (every whole Bulk message,
// every Cancel, in order), and it must give the connection up at the first
// message a host does not send, and at the end of the stream, never later.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/usbbridge/ClientConnection.h"
#include "platform/usbscan/SocketWire.h"

namespace {

namespace wire = usbscan::wire;
using usbbridge::ClientConnection;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what, unsigned long value) {
    std::fprintf(stderr, "fuzz_usbbridge_client: %s (%lu)\n", what, value);
    std::abort();
}

// What a caller's bytes ask for: a transfer (its bytes) or a cancel.
struct Request {
    bool cancel;
    Bytes bytes;
    bool operator==(const Request&) const = default;
};

// The plain reading: the requests of stream, and whether it breaks the bus
// (after those requests) rather than ending.
std::vector<Request> expectedRequests(const Bytes& stream, bool& breaks) {
    std::vector<Request> requests;
    std::size_t at = 0;
    breaks = false;
    while (stream.size() - at >= wire::kHeaderSize) {
        const std::uint8_t* h = stream.data() + at;
        const std::uint8_t type = h[0];
        const std::uint32_t length =
            static_cast<std::uint32_t>(h[1]) | static_cast<std::uint32_t>(h[2]) << 8 |
            static_cast<std::uint32_t>(h[3]) << 16 | static_cast<std::uint32_t>(h[4]) << 24;
        at += wire::kHeaderSize;
        if (type == static_cast<std::uint8_t>(wire::MessageType::Cancel) && length == 0) {
            requests.push_back({true, {}});
            continue;
        }
        if (type != static_cast<std::uint8_t>(wire::MessageType::Bulk) ||
            length > ClientConnection::kMaxTransfer) {
            breaks = true;
            return requests;
        }
        if (stream.size() - at < length) {
            return requests;  // the stream ends inside it
        }
        requests.push_back(
            {false, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(at + length))});
        at += length;
    }
    return requests;
}

class Recorder final : public ClientConnection::Requests {
public:
    void transfer(ClientConnection& from, Bytes bytes) override {
        check(from);
        seen.push_back({false, std::move(bytes)});
    }
    void cancel(ClientConnection& from) override {
        check(from);
        seen.push_back({true, {}});
    }
    std::vector<Request> seen;

private:
    static void check(const ClientConnection& from) {
        if (from.id() != 7) {
            fail("request from another connection", static_cast<unsigned long>(from.id()));
        }
    }
};

std::size_t unread(int fd) {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 ? static_cast<std::size_t>(pending) : 0;
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) {
            fail("send", static_cast<unsigned long>(size));
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void runOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    std::seed_seq seed(data, data + std::min<std::size_t>(size, 16));
    std::mt19937 random(seed);
    const Bytes stream(data + 1, data + size);
    bool breaks = false;
    const std::vector<Request> expected = expectedRequests(stream, breaks);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        fail("socketpair", 0);
    }
    Recorder recorder;
    bool open = true;
    bool openAtTheEnd = false;
    {
        ClientConnection connection(fds[0], 7);
        // Pieces of 1 byte to 64 KiB (one in eight below 8 bytes), each read
        // before the next is sent (the socket never fills): headers and
        // payloads split anywhere.
        std::size_t sent = 0;
        while (open && sent < stream.size()) {
            const std::size_t piece = std::min<std::size_t>(
                stream.size() - sent, 1 + random() % (random() % 8 == 0 ? 7 : 65536));
            writeAll(fds[1], stream.data() + sent, piece);
            sent += piece;
            while (open && unread(fds[0]) > 0) {
                open = connection.receive(recorder);
            }
        }
        openAtTheEnd = open;
        if (open) {
            ::shutdown(fds[1], SHUT_WR);
            // The end of the stream ends the connection, however many calls it takes.
            for (int call = 0; open && call < 64; ++call) {
                open = connection.receive(recorder);
            }
            if (open) {
                fail("connection outlives its stream", stream.size());
            }
        }
    }
    ::close(fds[1]);

    // Given up at a message no host sends, at once; never for a good stream.
    if (openAtTheEnd == breaks) {
        fail(breaks ? "a broken stream was read on" : "a good stream was given up", stream.size());
    }
    if (recorder.seen != expected) {
        fail("requests differ from the stream's", recorder.seen.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runOne(data, size);
    return 0;
}
