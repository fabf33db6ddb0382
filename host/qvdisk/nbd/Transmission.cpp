/*
 * Runs the request phase for one client. The thread in run() reads a header, waits for room in the
 * connection's own limits and the shared budget, reads a write's payload and queues the request;
 * workers execute it and send the answer. mutex_ guards the queue and the counters, changed_
 * signals each change to them, and sendMutex_ alone covers sending, so a slow reply does not block
 * the queue. Every successful waitForRoom() must be matched by one finish().
 */
#include "host/qvdisk/nbd/Transmission.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/qvdisk/nbd/NbdWire.h"

namespace nbd {

namespace {

// The destructor joins, so the body must be able to return by then, and a worker must not be
// destroyed from its own thread.
class PlainWorker : public Worker {
public:
    explicit PlainWorker(std::function<void()> body) : thread_(std::move(body)) {}
    ~PlainWorker() override { thread_.join(); }

private:
    std::thread thread_;
};

// Taken requests and their data are bounded so that a client cannot make the
// server hold more than this much of either.
constexpr std::size_t kMaxInFlight = 16;
// Equal to the largest single request, so one of full size fits only when no other data is in
// flight.
constexpr std::uint64_t kMaxInFlightBytes = kMaxRequestLength;
// The data of a write too big to take is read past in pieces of this size.
constexpr std::uint32_t kSkipPiece = 64 * 1024;
constexpr auto kPeerCheck = std::chrono::milliseconds(100);

}  // namespace

std::unique_ptr<Worker> BlockBackend::startWorker(std::function<void()> body) {
    return std::make_unique<PlainWorker>(std::move(body));
}

Transmission::Transmission(Channel& channel, BlockBackend& backend, const Export& exported,
                           unsigned workers, ReplyBudget* budget)
    : channel_(channel),
      backend_(backend),
      export_(exported),
      maxWorkers_(workers),
      budget_(budget) {
    if (budget_ != nullptr) {
        budget_->enrol(channel_);
    }
}

// closing_ is set under the lock so that a worker about to sleep cannot miss it. The channel
// leaves the budget last, while it still exists.
Transmission::~Transmission() {
    {
        qvthreads::MutexLock lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins them
    if (budget_ != nullptr) {
        budget_->leave(channel_);
    }
}

TransmissionEnd Transmission::run() {
    TransmissionEnd end = TransmissionEnd::Closed;
    for (;;) {
        std::uint8_t header[kRequestSize];
        if (!channel_.read(header, true)) {
            break;
        }
        Request request;
        request.flags = get16(header + 4);
        request.type = get16(header + 6);
        request.cookie = get64(header + 8);
        request.offset = get64(header + 16);
        request.length = get32(header + 24);
        // With a wrong magic the start of the next request is unknown, so the stream cannot be
        // picked up again.
        if (get32(header) != kRequestMagic) {
            end = TransmissionEnd::Refused;
            break;
        }
        if (request.type == kCmdDisc) {
            end = TransmissionEnd::Disconnect;
            break;
        }
        const bool moves = request.type == kCmdRead || request.type == kCmdWrite;
        if (moves && request.length > kMaxRequestLength) {
            // Still framed: a write's data is read past, and the client may go on.
            if (request.type == kCmdWrite && !skip(request.length)) {
                break;
            }
            answer(request.cookie, kEoverflow, {});
            continue;
        }
        const std::uint32_t bytes = moves ? request.length : 0;
        // Room is taken before the payload is allocated, so a client that is over the limits makes
        // no buffer grow.
        if (!waitForRoom(bytes)) {
            break;
        }
        if (request.type == kCmdWrite) {
            request.payload.resize(request.length);
            if (!channel_.read(request.payload)) {
                finish(bytes);
                break;  // gone in the middle: the request is dropped
            }
        }
        if (maxWorkers_ == 0) {
            execute(request);
            finish(bytes);
        } else {
            enqueue(std::move(request));
        }
    }
    // Requests already taken are still answered whatever ended the loop. Only this thread adds
    // requests, so once the count is 0 it stays there.
    qvthreads::MutexLock lock(mutex_);
    changed_.wait(lock, [this]() QV_REQUIRES(mutex_) { return inFlight_ == 0; });
    return end;
}

// Keeps the stream in step: 100000 bytes are read as 65536 and then 34464, into the same buffer.
bool Transmission::skip(std::uint32_t bytes) {
    std::vector<std::uint8_t> sink(std::min<std::uint32_t>(bytes, kSkipPiece));
    for (std::uint32_t left = bytes; left > 0;) {
        const std::uint32_t piece = std::min<std::uint32_t>(left, kSkipPiece);
        if (!channel_.read(std::span(sink.data(), piece))) {
            return false;
        }
        left -= piece;
    }
    return true;
}

bool Transmission::waitForRoom(std::uint32_t bytes) {
    std::uint64_t held = 0;
    {
        qvthreads::MutexLock lock(mutex_);
        // No more is taken from a client whose replies pile up unsent.
        while (channel_.stalled()) {
            changed_.wait_for(lock, kPeerCheck);
            if (channel_.peerGone()) {
                return false;
            }
        }
        // A client that hangs up while its replies pile up is seen at once.
        while (!(inFlight_ == 0 ||
                 (inFlight_ < kMaxInFlight && inFlightBytes_ + bytes <= kMaxInFlightBytes))) {
            changed_.wait_for(lock, kPeerCheck);
            if (channel_.peerGone()) {
                return false;
            }
        }
        // Taken before this request is added: the budget ranks waiters by what the connection held
        // without it.
        held = inFlightBytes_;
        ++inFlight_;
        inFlightBytes_ += bytes;
    }
    if (budget_ != nullptr && bytes > 0 &&
        !budget_->reserve(bytes, held, [this] { return channel_.peerGone(); })) {
        qvthreads::MutexLock lock(mutex_);
        --inFlight_;
        inFlightBytes_ -= bytes;
        return false;
    }
    return true;
}

void Transmission::enqueue(Request request) {
    bool more = false;
    {
        qvthreads::MutexLock lock(mutex_);
        queue_.push_back(std::move(request));
        // Idle workers are compared with the queue, not with zero, since one already notified
        // still counts as idle until it wakes: with 1 idle and 2 queued another is started. The
        // start happens outside the lock, which the new worker takes at once.
        more = idle_ < queue_.size() && workers_.size() < maxWorkers_;
    }
    if (more) {
        workers_.push_back(backend_.startWorker([this] { work(); }));
    }
    changed_.notify_all();
}

// The budget is given back first, so when run() sees room here the shared bytes are free as well.
void Transmission::finish(std::uint32_t bytes) {
    if (budget_ != nullptr && bytes > 0) {
        budget_->release(bytes);
    }
    {
        qvthreads::MutexLock lock(mutex_);
        --inFlight_;
        inFlightBytes_ -= bytes;
    }
    changed_.notify_all();
}

void Transmission::work() {
    for (;;) {
        Request request;
        {
            qvthreads::MutexLock lock(mutex_);
            ++idle_;
            changed_.wait(lock,
                          [this]() QV_REQUIRES(mutex_) { return closing_ || !queue_.empty(); });
            --idle_;
            // Closing ends a worker only once the queue is empty; requests still queued are run
            // first.
            if (queue_.empty()) {
                return;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        const bool moves = request.type == kCmdRead || request.type == kCmdWrite;
        // Must match the amount run() passed to waitForRoom(), or the counters drift.
        const std::uint32_t bytes = moves ? request.length : 0;
        execute(request);
        finish(bytes);
    }
}

std::uint32_t Transmission::check(const Request& request) const {
    if ((request.flags & ~kCmdFlagFua) != 0) {
        return kEinval;
    }
    if (request.type == kCmdFlush) {
        return 0;
    }
    if (request.type != kCmdRead && request.type != kCmdWrite) {
        return kEinval;
    }
    if (request.type == kCmdWrite && export_.readOnly) {
        return kEperm;
    }
    const std::uint64_t block = export_.blockSize;
    // The offset is compared first so that the subtraction cannot wrap, as offset + length could.
    // With a size of 1048576 and an offset of 1044480, 4096 bytes remain and a length of 8192 is
    // refused. blockSize must not be 0.
    if (request.length == 0 || request.offset % block != 0 || request.length % block != 0 ||
        request.offset > export_.size || request.length > export_.size - request.offset) {
        return kEinval;
    }
    return 0;
}

void Transmission::execute(Request& request) {
    std::uint32_t error = check(request);
    DataBuffer data;
    if (error == 0) {
        switch (request.type) {
            case kCmdRead:
                data.resize(request.length);
                error = backend_.read(request.offset, data);
                break;
            case kCmdWrite:
                error = backend_.write(request.offset, request.payload,
                                       (request.flags & kCmdFlagFua) != 0);
                break;
            // Only a flush gets here, as check() has refused every other type.
            default:
                error = backend_.flush();
                break;
        }
    }
    // An error reply carries no data; the client would take any bytes behind it for the next
    // reply.
    if (error != 0) {
        data.clear();
    }
    answer(request.cookie, error, data);
}

void Transmission::answer(std::uint64_t cookie, std::uint32_t error,
                          std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> head;
    head.reserve(kReplySize);
    put32(head, kSimpleReplyMagic);
    put32(head, error);
    put64(head, cookie);
    // Workers and the reading thread both answer, and the lock keeps one reply's head and data
    // together.
    std::lock_guard lock(sendMutex_);
    // A client gone away misses its answers; the requests still ran.
    channel_.write(head, data);
}

}  // namespace nbd
