#include "platform/usbscan/SocketBackend.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/usbscan/ErrnoTrace.h"
#include "platform/win32/errors.h"

namespace usbscan {
namespace {

using Clock = std::chrono::steady_clock;

// Interrupt messages nobody waits for are kept up to this number, oldest
// dropped first.
constexpr std::size_t kMaxQueuedEvents = 64;

// A receive or send timeout set on a socket is reported as EAGAIN or EWOULDBLOCK; POSIX lets the
// two differ, so both are tested.
bool isSliceTimeout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// ERROR_SUCCESS, or ERROR_GEN_FAILURE when the socket refuses a timeout.
DWORD setSliceTimeouts(int fd) {
    timeval slice{};
    // The whole slice goes into tv_usec, which must stay below 1000000, so kWaitSlice has to be
    // shorter than one second.
    slice.tv_usec = std::chrono::microseconds(kWaitSlice).count();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice) != 0) {
        return fromErrno("setsockopt SO_RCVTIMEO/SO_SNDTIMEO", errno, ERROR_GEN_FAILURE);
    }
    return ERROR_SUCCESS;
}

// Receives exactly size bytes before deadline (open time only).
DWORD receiveExactly(int fd, void* buffer, std::size_t size, Clock::time_point deadline) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t received = 0;
    while (received < size) {
        // MSG_WAITALL still returns early with what has come when the slice ends, hence the loop
        // and the offset. A size of 0 makes no recv call at all.
        const ssize_t n = ::recv(fd, bytes + received, size - received, MSG_WAITALL);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return ERROR_DEVICE_NOT_CONNECTED;
        } else if (errno == EINTR) {
            continue;
        } else if (!isSliceTimeout(errno)) {
            return fromErrno("recv of the descriptors", errno, ERROR_DEVICE_NOT_CONNECTED);
        } else if (Clock::now() >= deadline) {
            return ERROR_SEM_TIMEOUT;
        }
    }
    return ERROR_SUCCESS;
}

// The device's first message: its endpoint descriptors.
DWORD receiveDescriptors(int fd, std::vector<wire::EndpointDescriptor>& endpoints,
                         UCHAR& interfaceNumber) {
    // One deadline covers header and payload together, so a slow header leaves less time for the
    // payload.
    const auto deadline = Clock::now() + kTransferTimeout;
    std::uint8_t headerBytes[wire::kHeaderSize];
    if (const DWORD status = receiveExactly(fd, headerBytes, sizeof headerBytes, deadline);
        status != ERROR_SUCCESS) {
        return status;
    }
    const auto header = wire::decodeHeader(headerBytes);
    // The length comes from the other end, so it is held to the limit before it sizes the payload
    // vector.
    if (!header || header->type != wire::MessageType::Descriptors ||
        header->length > wire::kMaxDescriptorsLength) {
        return ERROR_GEN_FAILURE;
    }
    std::vector<std::uint8_t> payload(header->length);
    if (const DWORD status = receiveExactly(fd, payload.data(), payload.size(), deadline);
        status != ERROR_SUCCESS) {
        return status;
    }
    auto decoded = wire::decodeDescriptors(payload.data(), payload.size());
    if (!decoded) {
        return ERROR_GEN_FAILURE;
    }
    // The outputs are set only now, after the whole message has decoded; on failure the caller's
    // values stay as they were.
    endpoints = std::move(*decoded);
    interfaceNumber = wire::decodeInterfaceNumber(payload.data(), payload.size());
    return ERROR_SUCCESS;
}

// Measures how long a transfer has gone without a byte of its own: other
// messages met meanwhile (interrupts, skipped ones) are no progress. Each call
// to expired() follows a step that brought the transfer nothing; after a
// slice that brought nothing at all the idle time starts one slice back.
class IdleTimer {
public:
    explicit IdleTimer(std::chrono::milliseconds limit)
        : limit_(std::min(limit, kTransferTimeout)) {}

    // The first call after a reset starts the clock. With a slice of 100 ms and a limit of 300 ms,
    // say, the first empty slice counts as 100 ms already, and the third in a row reaches the
    // limit. A limit of 0 expires on the first fruitless step.
    bool expired(bool wholeSlice) {
        const auto now = Clock::now();
        if (!running_) {
            running_ = true;
            since_ = wholeSlice ? now - kWaitSlice : now;
        }
        return now - since_ >= limit_;
    }
    void reset() { running_ = false; }

private:
    std::chrono::milliseconds limit_;
    bool running_ = false;
    Clock::time_point since_{};
};

// A socket that is missing or has nobody listening is reported like a port that does not exist;
// only a refused permission is told apart.
DWORD openErrorFor(int error) {
    return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::unique_ptr<SocketBackend> SocketBackend::connect(const std::string& name, DWORD& error) {
    const std::string dir = wire::socketDirectory();
    if (const int failure = wire::prepareSocketDirectory(dir); failure != 0) {
        error = fromErrno("preparing the socket directory", failure, openErrorFor(failure));
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/" + name;
    // sun_path must also hold the closing null, so a path of exactly its size is too long. The
    // copy below relies on this when it takes size() + 1 bytes.
    if (path.size() >= sizeof address.sun_path) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = fromErrno("socket", errno, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Until the object at the end takes fd over, each failure has to leave through here or the
    // descriptor leaks. The status is worked out before the call, so close() cannot disturb the
    // errno it is made from.
    auto fail = [fd, &error](DWORD status) {
        ::close(fd);
        error = status;
        return nullptr;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int cause = errno;  // ENOENT, ECONNREFUSED: no device listening
        return fail(fromErrno("connect", cause, openErrorFor(cause)));
    }
    // Only a device run by this user may stand in for the camera.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0) {
        return fail(fromErrno("getsockopt SO_PEERCRED", errno, ERROR_ACCESS_DENIED));
    }
    if (peer.uid != ::getuid()) {
        return fail(ERROR_ACCESS_DENIED);
    }
    // This must come before the first receive: without the timeouts a silent device would block
    // recv, and the deadline in receiveDescriptors would never be looked at.
    if (const DWORD status = setSliceTimeouts(fd); status != ERROR_SUCCESS) {
        return fail(status);
    }
    std::vector<wire::EndpointDescriptor> endpoints;
    UCHAR interfaceNumber = 0;
    if (const DWORD status = receiveDescriptors(fd, endpoints, interfaceNumber);
        status != ERROR_SUCCESS) {
        // A connection that ends before its descriptors have come never was a usable device, so
        // the caller sees the same error as for a missing port.
        return fail(status == ERROR_DEVICE_NOT_CONNECTED ? ERROR_FILE_NOT_FOUND : status);
    }
    error = ERROR_SUCCESS;
    return std::unique_ptr<SocketBackend>(
        new SocketBackend(fd, std::move(endpoints), interfaceNumber));
}

// Takes ownership of fd, which the destructor closes.
SocketBackend::SocketBackend(int fd, std::vector<wire::EndpointDescriptor> endpoints,
                             UCHAR interfaceNumber)
    : fd_(fd), endpoints_(std::move(endpoints)), interfaceNumber_(interfaceNumber) {}

// No other call may still be running: it would go on using a descriptor number that the system can
// hand out again.
SocketBackend::~SocketBackend() {
    ::close(fd_);
}

long SocketBackend::receive(void* buffer, std::size_t size, bool wait) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, size, wait ? MSG_WAITALL : MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// The flag is set under eventMutex_ so that it cannot fall between a waiter's check of lost_ and
// its sleep, where the notification would be missed. The fixed return value lets callers pass the
// call straight on as their error.
DWORD SocketBackend::lost() {
    {
        qvthreads::MutexLock guard(eventMutex_);
        lost_.store(true, std::memory_order_release);
    }
    eventArrived_.notify_all();
    return ERROR_DEVICE_NOT_CONNECTED;
}

bool SocketBackend::lockWithin(TimedMutex& mutex, const PipeCancellation::Ticket& ticket,
                               DWORD& error, bool wait) {
    if (mutex.try_lock()) {
        return true;  // the usual case: no other transfer on this handle
    }
    if (!wait) {
        error = ERROR_SEM_TIMEOUT;  // another transfer has it
        return false;
    }
    const auto deadline = Clock::now() + kTransferTimeout;
    while (!mutex.try_lock_for(kWaitSlice)) {
        if (ticket.cancelled()) {
            error = ERROR_OPERATION_ABORTED;
            return false;
        }
        if (Clock::now() >= deadline) {
            error = ERROR_SEM_TIMEOUT;
            return false;
        }
    }
    return true;
}

SocketBackend::Step SocketBackend::receiveControl(DWORD& error, bool wait) {
    std::uint8_t* target = nullptr;
    std::size_t wanted = 0;
    std::uint8_t scratch[512];
    switch (receiving_) {
        case Receiving::Header:
            target = header_ + headerReceived_;
            wanted = sizeof header_ - headerReceived_;
            break;
        case Receiving::InterruptPayload:
            target = interrupt_.data() + (interrupt_.size() - remaining_);
            wanted = remaining_;
            break;
        case Receiving::Skipping:
            target = scratch;
            wanted = std::min<std::size_t>(remaining_, sizeof scratch);
            break;
        case Receiving::BulkPayload:
            return Step::Idle;  // bulk data is for a reader
    }
    const long n = receive(target, wanted, wait);
    if (n < 0 && !isSliceTimeout(errno)) {
        const int cause = errno;
        error = fromErrno("recv", cause, lost());
        return Step::Failed;
    }
    if (n == 0) {
        error = lost();  // the device closed the stream
        return Step::Failed;
    }
    if (n < 0) {
        return Step::Idle;
    }

    switch (receiving_) {
        case Receiving::Header: {
            headerReceived_ += static_cast<std::size_t>(n);
            if (headerReceived_ < sizeof header_) {
                return Step::Progress;
            }
            headerReceived_ = 0;
            const auto header = wire::decodeHeader(header_);
            if (!header) {
                // The stream cannot be followed any further.
                ::shutdown(fd_, SHUT_RDWR);
                error = lost();
                return Step::Failed;
            }
            remaining_ = header->length;
            if (header->type == wire::MessageType::Bulk) {
                receiving_ = Receiving::BulkPayload;
            } else if (header->type == wire::MessageType::Interrupt &&
                       header->length <= wire::kMaxInterruptLength) {
                interrupt_.assign(header->length, 0);
                receiving_ = Receiving::InterruptPayload;
            } else {
                receiving_ = Receiving::Skipping;  // late descriptors, oversized events
            }
            break;
        }
        case Receiving::InterruptPayload:
        case Receiving::Skipping:
            remaining_ -= static_cast<std::uint32_t>(n);
            break;
        case Receiving::BulkPayload:
            break;
    }
    if (receiving_ == Receiving::InterruptPayload && remaining_ == 0) {
        {
            qvthreads::MutexLock guard(eventMutex_);
            if (events_.size() == kMaxQueuedEvents) {
                events_.pop_front();
            }
            events_.push_back(std::move(interrupt_));
        }
        interrupt_.clear();
        eventArrived_.notify_all();
        receiving_ = Receiving::Header;
    } else if (receiving_ == Receiving::Skipping && remaining_ == 0) {
        receiving_ = Receiving::Header;
    }
    return Step::Progress;
}

DWORD SocketBackend::readBulk(void* buffer, DWORD size, DWORD& transferred,
                              const PipeCancellation::Ticket& ticket,
                              std::chrono::milliseconds idleLimit) {
    transferred = 0;
    if (lost_.load(std::memory_order_acquire)) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    const bool wait = idleLimit.count() > 0;
    DWORD error = ERROR_SUCCESS;
    if (!lockWithin(receiveMutex_, ticket, error, wait)) {
        return error;
    }
    qvthreads::Lock<TimedMutex> guard(receiveMutex_, std::adopt_lock);

    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // The clock is read only once a step has brought the transfer nothing.
    IdleTimer idle(idleLimit);
    for (;;) {
        if (ticket.cancelled()) {
            return ERROR_OPERATION_ABORTED;
        }
        if (receiving_ != Receiving::BulkPayload) {
            const Step step = receiveControl(error, wait);
            if (step == Step::Failed) {
                return error;
            }
            // Completing a bulk header leads to the transfer; any other step
            // (an interrupt, a skipped message, nothing) brought it nothing.
            if (receiving_ != Receiving::BulkPayload && idle.expired(step == Step::Idle)) {
                return ERROR_SEM_TIMEOUT;
            }
            continue;
        }
        if (remaining_ == 0) {
            receiving_ = Receiving::Header;  // a zero-length transfer
            return ERROR_SUCCESS;
        }
        const DWORD wanted = std::min<DWORD>(size, remaining_);
        const long n = receive(bytes + transferred, wanted - transferred, wait);
        if (n > 0) {
            transferred += static_cast<DWORD>(n);
            remaining_ -= static_cast<std::uint32_t>(n);
            if (remaining_ == 0) {
                receiving_ = Receiving::Header;
            }
            if (transferred == wanted) {
                return ERROR_SUCCESS;
            }
            idle.reset();
        } else if (n == 0 || !isSliceTimeout(errno)) {
            // Bytes already delivered are handed over; the next read reports the loss.
            const int cause = n == 0 ? 0 : errno;
            const DWORD status =
                cause == 0 ? lost() : fromErrno("recv of bulk data", cause, lost());
            return transferred != 0 ? ERROR_SUCCESS : status;
        } else if (idle.expired(true)) {
            // What did arrive is handed over, as a short transfer would be.
            return transferred != 0 ? ERROR_SUCCESS : ERROR_SEM_TIMEOUT;
        }
    }
}

DWORD SocketBackend::sendWhole(const Piece* pieces, std::size_t count,
                               const PipeCancellation::Ticket* ticket, Room room) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += pieces[i].size;
    }
    std::size_t sent = 0;
    auto lastByte = Clock::now();
    while (sent < total) {
        iovec vectors[3];
        std::size_t used = 0;
        std::size_t skip = sent;
        for (std::size_t i = 0; i < count && used < std::size(vectors); ++i) {
            if (skip >= pieces[i].size) {
                skip -= pieces[i].size;
                continue;
            }
            vectors[used++] = {const_cast<std::uint8_t*>(pieces[i].bytes) + skip,
                               pieces[i].size - skip};
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = used;
        // Not waiting for room means not waiting for the first byte's.
        const int flags =
            sent == 0 && room == Room::Now ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL;
        const ssize_t n = ::sendmsg(fd_, &message, flags);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            lastByte = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && !isSliceTimeout(errno)) {
            const int cause = errno;  // EPIPE, ECONNRESET: the device is gone
            return fromErrno("sendmsg", cause, lost());
        }
        if (sent == 0 && room != Room::Wait) {
            return ERROR_SEM_TIMEOUT;  // nothing is on the bus: it can go later
        }
        const bool cancelled = ticket != nullptr && ticket->cancelled();
        if (cancelled || Clock::now() - lastByte >= kTransferTimeout) {
            if (sent != 0) {
                ::shutdown(fd_, SHUT_RDWR);
            }
            return cancelled ? ERROR_OPERATION_ABORTED : ERROR_SEM_TIMEOUT;
        }
    }
    return ERROR_SUCCESS;
}

bool SocketBackend::takeCancel() {
    qvthreads::MutexLock control(controlMutex_);
    return std::exchange(cancelWanted_, false);
}

void SocketBackend::keepCancel() {
    qvthreads::MutexLock control(controlMutex_);
    cancelWanted_ = true;
}

bool SocketBackend::sendCancel(Room room) {
    if (lost_.load(std::memory_order_acquire)) {
        return true;  // nobody to tell
    }
    std::uint8_t header[wire::kHeaderSize];
    wire::encodeHeader({wire::MessageType::Cancel, 0}, header);
    const Piece piece{header, sizeof header};
    return sendWhole(&piece, 1, nullptr, room) == ERROR_SUCCESS;
}

class QV_SCOPED_CAPABILITY SocketBackend::SendTurn {
public:
    SendTurn(SocketBackend& backend, Room room) QV_REQUIRES(backend.sendMutex_)
        : backend_(backend), room_(room) {}
    ~SendTurn() QV_RELEASE() { backend_.endSendTurn(room_); }
    SendTurn(const SendTurn&) = delete;
    SendTurn& operator=(const SendTurn&) = delete;

private:
    SocketBackend& backend_;
    const Room room_;
};

void SocketBackend::endSendTurn(Room room) {
    bool noRoom = false;
    for (;;) {
        if (!noRoom && takeCancel() && !sendCancel(room)) {
            keepCancel();  // no room now: it goes ahead of the next transfer
            noRoom = true;
        }
        // Given up under the control mutex: a cancel asked for from now on
        // finds the turn free and sends itself. One asked for while the last
        // one went out is ours to send.
        qvthreads::MutexLock control(controlMutex_);
        if (!cancelWanted_ || noRoom) {
            sendMutex_.unlock();
            return;
        }
    }
}

void SocketBackend::cancelTransfers() {
    qvthreads::MutexLock control(controlMutex_);
    cancelWanted_ = true;
    if (!sendMutex_.try_lock()) {
        return;  // whoever has the turn sends it when the turn ends
    }
    control.unlock();
    endSendTurn(Room::OneSlice);
}

DWORD SocketBackend::writeBulk(const void* buffer, DWORD size, DWORD& transferred,
                               const PipeCancellation::Ticket& ticket, bool wait) {
    transferred = 0;
    if (lost_.load(std::memory_order_acquire)) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    DWORD error = ERROR_SUCCESS;
    if (!lockWithin(sendMutex_, ticket, error, wait)) {
        return error;
    }
    // A write that may not wait leaves a Cancel the socket has no room for
    // to the next transfer, as it leaves its own message.
    const Room room = wait ? Room::Wait : Room::Now;
    SendTurn turn(*this, wait ? Room::OneSlice : Room::Now);
    if (ticket.cancelled()) {
        return ERROR_OPERATION_ABORTED;  // cancelled while it waited for the socket
    }

    // A cancel not sent yet goes first, in the same run of bytes.
    const bool withCancel = takeCancel();
    std::uint8_t cancel[wire::kHeaderSize];
    wire::encodeHeader({wire::MessageType::Cancel, 0}, cancel);
    std::uint8_t header[wire::kHeaderSize];
    wire::encodeHeader({wire::MessageType::Bulk, size}, header);
    Piece pieces[3];
    std::size_t count = 0;
    if (withCancel) {
        pieces[count++] = {cancel, sizeof cancel};
    }
    pieces[count++] = {header, sizeof header};
    pieces[count++] = {static_cast<const std::uint8_t*>(buffer), size};
    const DWORD status = sendWhole(pieces, count, &ticket, room);
    if (status != ERROR_SUCCESS) {
        if (withCancel) {
            keepCancel();  // it went nowhere (or the bus is shut and it no longer matters)
        }
        return status;
    }
    transferred = size;
    return ERROR_SUCCESS;
}

DWORD SocketBackend::waitInterrupt(void* buffer, DWORD size, DWORD& transferred,
                                   const PipeCancellation::Ticket& ticket) {
    transferred = 0;
    for (;;) {
        {
            qvthreads::MutexLock guard(eventMutex_);
            if (!events_.empty()) {
                const std::vector<std::uint8_t> event = std::move(events_.front());
                events_.pop_front();
                transferred = static_cast<DWORD>(std::min<std::size_t>(size, event.size()));
                if (transferred != 0) {
                    std::memcpy(buffer, event.data(), transferred);
                }
                return ERROR_SUCCESS;
            }
        }
        if (ticket.cancelled()) {
            return ERROR_OPERATION_ABORTED;
        }
        if (lost_.load(std::memory_order_acquire)) {
            return ERROR_DEVICE_NOT_CONNECTED;
        }
        if (receiveMutex_.try_lock()) {
            qvthreads::Lock<TimedMutex> receiver(receiveMutex_, std::adopt_lock);
            if (receiving_ != Receiving::BulkPayload) {
                DWORD error = ERROR_SUCCESS;
                if (receiveControl(error, true) == Step::Failed) {
                    return error;
                }
                continue;
            }
            receiver.unlock();
            // Bulk data waits for a reader; a device that has gone meanwhile
            // must still end this wait.
            pollfd state{fd_, POLLRDHUP, 0};
            if (::poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                return lost();
            }
        }
        // A reader is receiving (and queues what it meets), or bulk data
        // waits for one: wait for an event to be queued.
        const auto deadline = Clock::now() + kWaitSlice;
        qvthreads::MutexLock guard(eventMutex_);
        while (events_.empty() && !lost_.load(std::memory_order_acquire) &&
               eventArrived_.wait_until(guard, deadline) == std::cv_status::no_timeout) {
        }
    }
}

}  // namespace usbscan
