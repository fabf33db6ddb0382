#include "sim/camera/CameraSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "sim/camera/CameraRecords.h"
#include "sim/camera/Nibbles.h"
#include "sim/camera/SimCrc.h"

namespace qvsim {

namespace wire = usbscan::wire;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kRefusal = 0x0F;
constexpr std::uint8_t kTrailingByte = 0x00;
constexpr std::size_t kMinFrame = 8;  // STX, code, length, CRC (4), ETX
// The fixed value the count command carries after its argument.
constexpr std::uint32_t kCountConstant = 0x00000001;
constexpr std::uint32_t kMaxHostMessage = 64 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kPacedMessage = 64 * 1024;
constexpr int kSendBuffer = 1024 * 1024;
constexpr std::size_t kMaxPortName = 19;
constexpr double kFullSpeedBytesPerSecond = 1216000.0;

enum Command : std::uint8_t {
    kOpen = 0xCE,
    kStatus = 0xC1,
    kCount = 0xC6,
    kObjectInfo = 0xC5,
    kThumbnail = 0xB3,
    kPicture = 0xB4,
    kDelete = 0xB1,
};

std::string hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string toBase36(unsigned long value) {
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 36]);
        value /= 36;
    } while (value != 0);
    return text;
}

std::string uniquePortName() {
    static std::atomic<unsigned long> next{1};
    // Kept short: port names must fit 19 bytes with their "\\.\" prefix.
    return "qvsim-" + toBase36(static_cast<unsigned long>(::getpid())) + "-" +
           toBase36(next.fetch_add(1));
}

Bytes replyFrame(std::uint8_t code, const Bytes& payload, bool wrongStatus) {
    Bytes frame{kStx, code, static_cast<std::uint8_t>(0x80 | (payload.size() & 0x7F)), 0xE0,
                static_cast<std::uint8_t>(wrongStatus ? 0xE1 : 0xE0)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    nibbles::put16(frame, crc16Xmodem(frame.data() + 1, frame.size() - 1));
    frame.push_back(kEtx);
    return frame;
}

SharedBytes share(Bytes bytes) {
    return std::make_shared<const Bytes>(std::move(bytes));
}

}  // namespace

std::vector<wire::EndpointDescriptor> defaultEndpoints() {
    return {{0x01, 0x02, 64, 0}, {0x82, 0x02, 64, 0}, {0x83, 0x03, 8, 16}};
}

class CameraSimulator::Impl {
public:
    explicit Impl(SimulatorOptions options);
    ~Impl();

    // Everything below runs under mutex_, on the serving thread unless noted.
    struct StoredPicture {
        SharedBytes jpeg;
        SharedBytes thumbnail;
        std::string date;
        bool writeProtected = false;
    };

    // One device->host message waiting to go out.
    struct OutMessage {
        std::uint8_t header[wire::kHeaderSize];
        SharedBytes body;
        std::size_t offset = 0;
        std::size_t length = 0;  // body bytes sent with this message
        std::size_t sent = 0;    // of header + length
        Clock::time_point notBefore{};
        bool bulk = false;
        bool endsExchange = false;
        bool closeAfter = false;  // the drop fault: cut the connection here
    };

    struct Connection {
        int fd = -1;
        int id = 0;
        bool dead = false;
        Bytes input;  // bytes of an incomplete wire message
        Bytes frame;  // host bytes of the frame being collected
        bool awaitingAck = false;
        bool exchangeOpen = false;
        SharedBytes pendingBulk;  // sent after the ACK
        std::optional<std::uint32_t> dropAfter;
        std::deque<OutMessage> out;
    };

    void serve();
    void acceptConnections();
    void receive(Connection& c);
    void onHostPayload(Connection& c, const std::uint8_t* bytes, std::size_t size);
    // False when the frame failed its checks.
    bool finishFrame(Connection& c);
    std::vector<std::string> checkFrame(const Bytes& frame) const;
    void execute(Connection& c, std::uint8_t code, const Bytes& payload);
    void onAck(Connection& c);
    void flush(Connection& c);
    void closeConnection(Connection& c);
    void violation(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void queue(Connection& c, wire::MessageType type, SharedBytes body, std::size_t offset,
               std::size_t length);
    void queueBulkData(Connection& c, const SharedBytes& data);
    CameraStatus status() const;
    const StoredPicture* pictureFor(const Bytes& payload);

    std::string name_;
    std::string path_;
    bool pace_ = false;
    std::vector<wire::EndpointDescriptor> endpoints_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::vector<StoredPicture> pictures_;
    std::uint32_t picturesTaken_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
    int nextConnectionId_ = 1;
    bool judging_ = false;  // inside finishFrame: no nested draining

    // Faults.
    std::optional<std::uint8_t> refuseNext_;
    bool wrongStatusNext_ = false;
    bool mergeNext_ = false;
    int splitNext_ = 0;
    std::optional<std::uint32_t> dropNext_;
    bool silent_ = false;
    std::vector<Bytes> pendingEvents_;

    // Observations.
    std::uint32_t violations_ = 0;
    std::vector<std::string> violationLog_;
    std::vector<Bytes> frames_;
    std::map<std::uint8_t, std::uint32_t> commandCounts_;
    std::uint32_t bulkMessagesSent_ = 0;
};

CameraSimulator::Impl::Impl(SimulatorOptions options)
    : pace_(options.paceFullSpeed), endpoints_(std::move(options.endpoints)) {
    name_ = std::string(wire::stripDevicePrefix(options.portName));
    if (name_.empty()) {
        name_ = uniquePortName();
    }
    if (!wire::isValidSocketName(name_)) {
        throw std::runtime_error("invalid simulator port name: " + name_);
    }
    // A driver keeps 19 bytes of a port name, "\\.\" included.
    if (name_.size() > kMaxPortName - 4) {
        throw std::runtime_error("simulator port name longer than 15 characters: " + name_);
    }
    for (Picture& picture : options.pictures) {
        pictures_.push_back({share(std::move(picture.jpeg)), share(std::move(picture.thumbnail)),
                             std::move(picture.date), picture.writeProtected});
    }
    picturesTaken_ = static_cast<std::uint32_t>(pictures_.size());

    const std::string dir = wire::socketDirectory();
    if (const int failure = wire::prepareSocketDirectory(dir); failure != 0) {
        throw std::runtime_error("unsafe or unusable socket directory " + dir + ": " +
                                 std::strerror(failure));
    }
    path_ = dir + "/" + name_;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path_);
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            throw std::runtime_error("not a socket: " + path_);
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool served =
            probe >= 0 &&
            ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (served) {
            throw std::runtime_error("port already served: " + name_);
        }
        ::unlink(path_.c_str());  // left behind by a simulator that died
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || wakeFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        const std::string reason = std::strerror(errno);
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
        throw std::runtime_error("cannot serve " + path_ + ": " + reason);
    }
    ::chmod(path_.c_str(), 0600);
    thread_ = std::thread([this] { serve(); });
}

CameraSimulator::Impl::~Impl() {
    stop_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    for (auto& c : connections_) {
        if (c->fd >= 0) {
            ::close(c->fd);
        }
    }
    ::close(listenFd_);
    ::close(wakeFd_);
    ::unlink(path_.c_str());
}

void CameraSimulator::Impl::violation(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ++violations_;
    violationLog_.emplace_back(text);
}

void CameraSimulator::Impl::serve() {
    std::vector<pollfd> polls;
    while (!stop_.load()) {
        polls.clear();
        polls.push_back({wakeFd_, POLLIN, 0});
        polls.push_back({listenFd_, POLLIN, 0});
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const auto now = Clock::now();
            for (auto& c : connections_) {
                short events = POLLIN;
                if (!c->out.empty()) {
                    const auto due = c->out.front().notBefore;
                    if (due <= now) {
                        events |= POLLOUT;
                    } else {
                        const auto wait =
                            std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                        timeout = timeout < 0 ? static_cast<int>(wait)
                                              : std::min(timeout, static_cast<int>(wait));
                    }
                }
                polls.push_back({c->fd, events, 0});
            }
        }
        if (::poll(polls.data(), polls.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        if ((polls[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            for (Bytes& event : pendingEvents_) {
                const SharedBytes body = share(std::move(event));
                for (auto& c : connections_) {
                    queue(*c, wire::MessageType::Interrupt, body, 0, body->size());
                }
            }
            pendingEvents_.clear();
        }
        if ((polls[1].revents & POLLIN) != 0) {
            acceptConnections();
        }
        // Connections polled above are the first ones of connections_; any
        // accepted just now wait for the next round.
        const std::size_t polled = polls.size() - 2;
        for (std::size_t i = 0; i < polled && i < connections_.size(); ++i) {
            Connection& c = *connections_[i];
            const short revents = polls[i + 2].revents;
            if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                receive(c);
            }
        }
        for (auto& c : connections_) {
            if (!c->dead) {
                flush(*c);
            }
        }
        std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
    }
}

void CameraSimulator::Impl::acceptConnections() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (connections_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        // Room for bulk data ahead of the reader: the loop refills only
        // when poll reports the socket writable again.
        const int sendBuffer = kSendBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = nextConnectionId_++;
        const SharedBytes descriptors = share(wire::encodeDescriptors(endpoints_));
        queue(*c, wire::MessageType::Descriptors, descriptors, 0, descriptors->size());
        connections_.push_back(std::move(c));
    }
}

void CameraSimulator::Impl::closeConnection(Connection& c) {
    if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
    }
    c.dead = true;
    c.exchangeOpen = false;
    c.awaitingAck = false;
    c.out.clear();
}

void CameraSimulator::Impl::receive(Connection& c) {
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeConnection(c);
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        c.input.insert(c.input.end(), chunk, chunk + n);
        // Whole wire messages from the host.
        std::size_t used = 0;
        while (!c.dead && c.input.size() - used >= wire::kHeaderSize) {
            const auto header = wire::decodeHeader(c.input.data() + used);
            if (!header || header->type != wire::MessageType::Bulk ||
                header->length > kMaxHostMessage) {
                violation("connection %d: bad message header %s", c.id,
                          hex(c.input.data() + used, wire::kHeaderSize).c_str());
                closeConnection(c);
                return;
            }
            if (c.input.size() - used - wire::kHeaderSize < header->length) {
                break;
            }
            onHostPayload(c, c.input.data() + used + wire::kHeaderSize, header->length);
            used += wire::kHeaderSize + header->length;
        }
        if (c.dead) {
            return;
        }
        c.input.erase(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

// One bulk-out transfer's bytes: frames and ACKs as a stream. A frame ends
// at its declared length, or at the end of the transfer when that ends in
// ETX (the host writes a frame at once, so a wrong length byte still ends
// where the host meant it to).
void CameraSimulator::Impl::onHostPayload(Connection& c, const std::uint8_t* bytes,
                                          std::size_t size) {
    std::size_t i = 0;
    while (i < size && !c.dead) {
        if (!c.frame.empty()) {
            c.frame.push_back(bytes[i++]);
            if (c.frame.size() >= 3 && c.frame.size() == 3 + (c.frame[2] & 0x7Fu) + 5 &&
                !finishFrame(c)) {
                return;  // after a bad frame the rest of the transfer is dropped
            }
            continue;
        }
        const std::uint8_t byte = bytes[i++];
        if (c.awaitingAck) {
            c.awaitingAck = false;
            if (byte == kAck) {
                onAck(c);
                continue;
            }
            violation("connection %d: expected ACK 06 after the reply, got %02X", c.id, byte);
            c.pendingBulk.reset();
            c.exchangeOpen = false;
        }
        if (byte == kStx) {
            c.frame.push_back(byte);
        } else {
            violation("connection %d: byte %02X outside a frame", c.id, byte);
        }
    }
    if (!c.dead && c.frame.size() >= kMinFrame && c.frame.back() == kEtx) {
        finishFrame(c);
    }
}

std::vector<std::string> CameraSimulator::Impl::checkFrame(const Bytes& frame) const {
    std::vector<std::string> problems;
    const std::size_t payload = frame.size() - kMinFrame;
    if ((frame[2] & 0x80) == 0 || (frame[2] & 0x7Fu) != payload) {
        char text[96];
        std::snprintf(text, sizeof text, "length byte %02X for %zu payload bytes", frame[2],
                      payload);
        problems.emplace_back(text);
    }
    const std::uint8_t* crcBytes = frame.data() + 3 + payload;
    const auto sent = nibbles::get16(crcBytes);
    const std::uint16_t expected = crc16Xmodem(frame.data() + 1, payload + 2);
    if (!sent || *sent != expected) {
        char text[96];
        std::snprintf(text, sizeof text, "CRC bytes %s, expected %04X", hex(crcBytes, 4).c_str(),
                      expected);
        problems.emplace_back(text);
    }
    if (frame.back() != kEtx) {
        char text[64];
        std::snprintf(text, sizeof text, "last byte %02X, not ETX", frame.back());
        problems.emplace_back(text);
    }
    return problems;
}

bool CameraSimulator::Impl::finishFrame(Connection& c) {
    Bytes frame = std::move(c.frame);
    c.frame.clear();
    frames_.push_back(frame);

    // Interleaving: another connection's exchange still open. An ACK that
    // the other host sent before this frame may still wait in its socket;
    // take it in first.
    if (!judging_) {
        judging_ = true;
        for (auto& other : connections_) {
            if (other.get() != &c && !other->dead && other->exchangeOpen && other->awaitingAck) {
                receive(*other);
            }
        }
        judging_ = false;
    }
    for (auto& other : connections_) {
        if (other.get() != &c && !other->dead && other->exchangeOpen) {
            violation("connection %d: frame %s while connection %d's exchange is open", c.id,
                      hex(frame.data(), std::min<std::size_t>(frame.size(), 3)).c_str(), other->id);
            break;
        }
    }
    if (c.exchangeOpen) {
        violation("connection %d: frame before its previous exchange ended", c.id);
    }

    if (frame.size() < kMinFrame) {
        violation("connection %d: frame %s too short", c.id,
                  hex(frame.data(), frame.size()).c_str());
        return false;
    }
    const auto problems = checkFrame(frame);
    if (!problems.empty()) {
        std::string all;
        for (const auto& p : problems) {
            all += all.empty() ? p : "; " + p;
        }
        violation("connection %d: bad frame %s: %s", c.id, hex(frame.data(), frame.size()).c_str(),
                  all.c_str());
        if (!silent_) {
            queue(c, wire::MessageType::Bulk, share({kRefusal}), 0, 1);
        }
        return false;
    }
    const std::uint8_t code = frame[1];
    ++commandCounts_[code];
    if (!silent_) {
        execute(c, code, Bytes(frame.begin() + 3, frame.end() - 5));
    }
    return true;
}

const CameraSimulator::Impl::StoredPicture* CameraSimulator::Impl::pictureFor(
    const Bytes& payload) {
    if (payload.size() != 4) {
        return nullptr;
    }
    const auto handle = nibbles::get16(payload.data());
    if (!handle || *handle == 0 || *handle > pictures_.size()) {
        return nullptr;
    }
    return &pictures_[*handle - 1];
}

CameraStatus CameraSimulator::Impl::status() const {
    CameraStatus status;
    status.pictureCount = static_cast<std::uint32_t>(pictures_.size());
    for (const auto& p : pictures_) {
        status.bytesUsed += static_cast<std::uint32_t>(p.jpeg->size() + p.thumbnail->size());
        status.protectedCount += p.writeProtected ? 1 : 0;
    }
    status.picturesTaken = picturesTaken_;
    return status;
}

void CameraSimulator::Impl::execute(Connection& c, std::uint8_t code, const Bytes& payload) {
    const bool wrongStatus = std::exchange(wrongStatusNext_, false);
    const bool merge = std::exchange(mergeNext_, false);
    const int pieces = std::exchange(splitNext_, 0);
    if (const auto answer = std::exchange(refuseNext_, std::nullopt)) {
        queue(c, wire::MessageType::Bulk, share({*answer}), 0, 1);
        return;
    }

    Bytes reply;
    SharedBytes bulk;
    bool accepted = true;
    switch (code) {
        case kOpen:
        case kStatus:
            if (!payload.empty()) {
                violation("connection %d: command %02X with %zu payload bytes", c.id, code,
                          payload.size());
                accepted = false;
            } else if (code == kStatus) {
                reply = statusRecord(status());
            }
            break;
        case kCount: {
            const auto argument =
                payload.size() == 8 ? nibbles::get16(payload.data()) : std::nullopt;
            const std::uint32_t constant = payload.size() == 8
                                               ? static_cast<std::uint32_t>(payload[4]) |
                                                     static_cast<std::uint32_t>(payload[5]) << 8 |
                                                     static_cast<std::uint32_t>(payload[6]) << 16 |
                                                     static_cast<std::uint32_t>(payload[7]) << 24
                                               : 0;
            if (!argument || constant != kCountConstant) {
                violation("connection %d: count request %s", c.id,
                          hex(payload.data(), payload.size()).c_str());
                accepted = false;
                break;
            }
            reply.assign(32, 0);
            nibbles::put32(reply, static_cast<std::uint32_t>(pictures_.size()));
            break;
        }
        case kObjectInfo:
        case kThumbnail:
        case kPicture:
        case kDelete: {
            const auto handle = payload.size() == 4 ? nibbles::get16(payload.data()) : std::nullopt;
            const StoredPicture* picture = pictureFor(payload);
            if (picture == nullptr || (code == kDelete && picture->writeProtected)) {
                accepted = false;
                break;
            }
            if (code == kObjectInfo || code == kPicture) {
                Picture view;
                view.date = picture->date;
                view.writeProtected = picture->writeProtected;
                view.jpeg.resize(picture->jpeg->size());  // only the sizes are read
                view.thumbnail.resize(picture->thumbnail->size());
                reply = objectRecord(view, *handle);
                if (code == kPicture) {
                    bulk = picture->jpeg;
                }
            } else if (code == kThumbnail) {
                nibbles::put32(reply, static_cast<std::uint32_t>(picture->thumbnail->size()));
                bulk = picture->thumbnail;
            } else {
                pictures_.erase(pictures_.begin() + (*handle - 1));  // later ones move down
            }
            break;
        }
        default:
            accepted = false;
            break;
    }
    if (!accepted) {
        queue(c, wire::MessageType::Bulk, share({kRefusal}), 0, 1);
        return;
    }

    c.exchangeOpen = true;
    c.awaitingAck = true;
    if (bulk != nullptr && !wrongStatus) {
        c.pendingBulk = bulk;
        c.dropAfter = std::exchange(dropNext_, std::nullopt);
    }
    const SharedBytes frame = share(replyFrame(code, reply, wrongStatus));
    if (merge) {
        Bytes both{kAck};
        both.insert(both.end(), frame->begin(), frame->end());
        const SharedBytes body = share(std::move(both));
        queue(c, wire::MessageType::Bulk, body, 0, body->size());
        return;
    }
    queue(c, wire::MessageType::Bulk, share({kAck}), 0, 1);
    if (pieces <= 1) {
        queue(c, wire::MessageType::Bulk, frame, 0, frame->size());
        return;
    }
    // Cut into pieces; no piece but the last may end in ETX.
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(pieces), frame->size());
    std::size_t start = 0;
    for (std::size_t k = 1; k <= count && start < frame->size(); ++k) {
        std::size_t end = k == count ? frame->size() : frame->size() * k / count;
        while (end < frame->size() && (end <= start || (*frame)[end - 1] == kEtx)) {
            ++end;
        }
        queue(c, wire::MessageType::Bulk, frame, start, end - start);
        start = end;
    }
}

void CameraSimulator::Impl::onAck(Connection& c) {
    if (c.pendingBulk == nullptr) {
        c.exchangeOpen = false;
        return;
    }
    queueBulkData(c, std::exchange(c.pendingBulk, nullptr));
}

void CameraSimulator::Impl::queueBulkData(Connection& c, const SharedBytes& data) {
    const auto drop = std::exchange(c.dropAfter, std::nullopt);
    const std::size_t size = data->size();
    if (drop) {
        // The header announces everything; the connection ends part way.
        OutMessage message;
        wire::encodeHeader({wire::MessageType::Bulk, static_cast<std::uint32_t>(size)},
                           message.header);
        message.body = data;
        message.length = std::min<std::size_t>(*drop, size);
        message.bulk = true;
        message.closeAfter = true;
        c.out.push_back(std::move(message));
        return;
    }
    const std::size_t piece = pace_ ? kPacedMessage : std::max<std::size_t>(size, 1);
    const auto start = Clock::now();
    std::size_t queued = 0;
    auto releaseTime = [&](std::size_t through) {
        if (!pace_) {
            return Clock::time_point{};
        }
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(through / kFullSpeedBytesPerSecond));
    };
    while (queued < size) {
        const std::size_t length = std::min(piece, size - queued);
        queue(c, wire::MessageType::Bulk, data, queued, length);
        c.out.back().notBefore = releaseTime(queued + length);
        queued += length;
    }
    queue(c, wire::MessageType::Bulk, share({kTrailingByte}), 0, 1);
    c.out.back().notBefore = releaseTime(size + 1);
    c.out.back().endsExchange = true;
}

void CameraSimulator::Impl::queue(Connection& c, wire::MessageType type, SharedBytes body,
                                  std::size_t offset, std::size_t length) {
    OutMessage message;
    wire::encodeHeader({type, static_cast<std::uint32_t>(length)}, message.header);
    message.body = std::move(body);
    message.offset = offset;
    message.length = length;
    message.bulk = type == wire::MessageType::Bulk;
    c.out.push_back(std::move(message));
}

void CameraSimulator::Impl::flush(Connection& c) {
    const auto now = Clock::now();
    while (!c.out.empty() && !c.dead) {
        OutMessage& m = c.out.front();
        if (m.notBefore > now) {
            return;
        }
        iovec pieces[2];
        int count = 0;
        if (m.sent < wire::kHeaderSize) {
            pieces[count++] = {m.header + m.sent, wire::kHeaderSize - m.sent};
        }
        const std::size_t bodySent = m.sent < wire::kHeaderSize ? 0 : m.sent - wire::kHeaderSize;
        if (bodySent < m.length) {
            pieces[count++] = {const_cast<std::uint8_t*>(m.body->data()) + m.offset + bodySent,
                               m.length - bodySent};
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return;
            }
            closeConnection(c);
            return;
        }
        m.sent += static_cast<std::size_t>(n);
        if (m.sent < wire::kHeaderSize + m.length) {
            continue;
        }
        if (m.bulk) {
            ++bulkMessagesSent_;
        }
        if (m.endsExchange) {
            c.exchangeOpen = false;
        }
        if (m.closeAfter) {
            closeConnection(c);
            return;
        }
        c.out.pop_front();
    }
}

// ---------------------------------------------------------------------------

CameraSimulator::CameraSimulator(SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

CameraSimulator::~CameraSimulator() = default;

std::string CameraSimulator::portName() const {
    return "\\\\.\\" + impl_->name_;
}

void CameraSimulator::refuseNext(std::uint8_t answer) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->refuseNext_ = answer;
}

void CameraSimulator::wrongStatusNext() {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->wrongStatusNext_ = true;
}

void CameraSimulator::mergeNext() {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->mergeNext_ = true;
}

void CameraSimulator::splitNext(int pieces) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->splitNext_ = pieces;
}

void CameraSimulator::dropDuringBulkNext(std::uint32_t afterBytes) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->dropNext_ = afterBytes;
}

void CameraSimulator::goSilent(bool silent) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->silent_ = silent;
}

void CameraSimulator::signalEvent(std::vector<std::uint8_t> data) {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex_);
        impl_->pendingEvents_.push_back(std::move(data));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wakeFd_, &one, sizeof one);
}

std::uint32_t CameraSimulator::violations() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->violations_;
}

std::vector<std::string> CameraSimulator::violationLog() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->violationLog_;
}

std::vector<std::vector<std::uint8_t>> CameraSimulator::receivedFrames() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->frames_;
}

std::uint32_t CameraSimulator::commandCount(std::uint8_t code) const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    const auto found = impl_->commandCounts_.find(code);
    return found == impl_->commandCounts_.end() ? 0 : found->second;
}

std::size_t CameraSimulator::pictureCount() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->pictures_.size();
}

std::vector<Picture> CameraSimulator::pictures() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    std::vector<Picture> result;
    for (const auto& p : impl_->pictures_) {
        result.push_back({*p.jpeg, *p.thumbnail, p.date, p.writeProtected});
    }
    return result;
}

std::size_t CameraSimulator::connectionCount() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return static_cast<std::size_t>(std::count_if(impl_->connections_.begin(),
                                                  impl_->connections_.end(),
                                                  [](const auto& c) { return !c->dead; }));
}

std::uint32_t CameraSimulator::bulkMessagesSent() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->bulkMessagesSent_;
}

}  // namespace qvsim
