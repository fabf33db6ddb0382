/*
 * Carries out NBD reads, writes and flushes as SCSI requests drawn from one shared pool. Single
 * commands go through runOne and data through transfer, which keeps several requests in flight.
 * Both take requests with acquire and give them back with release, or swap one that never
 * completed through retire. mutex_ guards the pool, and freed_ wakes a thread that waits for a
 * free request.
 */
#include "host/qvdisk/DriverBackend.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "host/qvdisk/ScsiCommands.h"
#include "host/qvdisk/nbd/NbdWire.h"
#include "platform/trace/Trace.h"

namespace qvdisk {

namespace {

// Longer than the SRB's own time-out, which the driver answers itself.
constexpr auto kCompletionWait = std::chrono::seconds(30);
constexpr UCHAR kModeWriteProtect = 0x80;

class LowStackWorker : public nbd::Worker {
public:
    explicit LowStackWorker(std::function<void()> body) { thread_.post(std::move(body)); }

private:
    win98::ContextThread thread_{"nbd-worker"};  // runs the body, then stops
};

}  // namespace

std::unique_ptr<nbd::Worker> DriverBackend::startWorker(std::function<void()> body) {
    return std::make_unique<LowStackWorker>(std::move(body));
}

DriverBackend::DriverBackend(DiskHost& host) : host_(host) {
    // owned_ keeps the requests alive as long as the backend, while free_ lists the idle ones; a
    // request missing from free_ is in use or retired.
    for (std::size_t i = 0; i < kRequests; ++i) {
        owned_.push_back(
            std::make_unique<ScsiRequest>(host_.system().ios(), host_.system().heap()));
        free_.push_back(owned_.back().get());
    }
}

DriverBackend::~DriverBackend() {
    // Retired requests may still complete: let the system run dry first.
    host_.system().waitQuiet(std::chrono::seconds(10));
}

// Returns null only when wait is false and no request is free. The waiting form tests free_ again
// under the mutex after each wake-up, so losing a race for a request just means waiting on.
ScsiRequest* DriverBackend::acquire(bool wait) {
    qvthreads::MutexLock lock(mutex_);
    if (wait) {
        freed_.wait(lock, [this]() QV_REQUIRES(mutex_) { return !free_.empty(); });
    } else if (free_.empty()) {
        return nullptr;
    }
    ScsiRequest* request = free_.back();
    free_.pop_back();
    return request;
}

void DriverBackend::release(ScsiRequest* request) {
    {
        qvthreads::MutexLock lock(mutex_);
        free_.push_back(request);
    }
    // One request came back, so one waiter is woken, after the mutex is let go so that it need not
    // block on it.
    freed_.notify_one();
}

// The replacement keeps the number of usable requests constant, so threads waiting in acquire are
// not starved; owned_ grows by one each time.
void DriverBackend::retire(ScsiRequest* request) {
    TRACE("a request never completed; a fresh one takes its place");
    auto fresh = std::make_unique<ScsiRequest>(host_.system().ios(), host_.system().heap());
    release(fresh.get());
    qvthreads::MutexLock lock(mutex_);
    owned_.push_back(std::move(fresh));
    (void)request;  // stays owned, never reused
}

std::uint32_t DriverBackend::errorOf(const Outcome& outcome) {
    if (outcome.ok()) {
        return 0;
    }
    // Without a completion the status fields tell nothing, so this case is settled before they are
    // looked at.
    if (!outcome.completed) {
        return nbd::kEio;
    }
    switch (outcome.iorStatus) {
        case IORS_WRITE_PROTECT:
            return nbd::kEperm;
        case IORS_INVALID_COMMAND:
            return nbd::kEinval;
        default:
            return nbd::kEio;
    }
}

Outcome DriverBackend::runOne(std::span<const UCHAR> cdb, Direction direction, std::uint32_t bytes,
                              std::vector<UCHAR>* answer) {
    ScsiRequest* request = acquire(true);
    const win98::ContextBoard::Presence presence(host_.system().board());
    request->prepare(cdb, direction, bytes);
    host_.start(*request);
    const Outcome outcome = host_.finish(*request, kCompletionWait);
    if (!outcome.completed) {
        retire(request);
        return outcome;
    }
    // The answer is copied before release, because another thread may then reuse the buffer. It is
    // filled after a failed command too, so callers look at the outcome first.
    if (answer != nullptr) {
        answer->assign(request->flatBuffer(), request->flatBuffer() + bytes);
    }
    release(request);
    return outcome;
}

nbd::Export DriverBackend::describe(const std::string& name, bool readOnly) {
    std::vector<UCHAR> capacity;
    const Outcome read = runOne(readCapacityCdb(), Direction::In, 8, &capacity);
    if (!read.ok()) {
        throw std::runtime_error("the disk did not answer READ CAPACITY");
    }
    // READ CAPACITY gives the address of the last block, hence the + 1: 16383 means 16384 blocks,
    // or 8388608 bytes of 512 each. Widening first keeps 0xFFFFFFFF from wrapping to 0.
    const std::uint64_t blocks = std::uint64_t(nbd::get32(capacity.data())) + 1;
    blockSize_ = nbd::get32(capacity.data() + 4);
    if (blockSize_ != kSectorSize) {
        throw std::runtime_error("the disk's blocks are not 512 bytes");
    }
    std::vector<UCHAR> mode;
    const Outcome sensed = runOne(modeSenseCdb(0x3F, 12), Direction::In, 12, &mode);
    if (!sensed.ok()) {
        throw std::runtime_error("the disk did not answer MODE SENSE");
    }
    nbd::Export exported;
    exported.name = name;
    exported.description = "QVDSKPD disk";
    exported.size = blocks * blockSize_;
    exported.blockSize = blockSize_;
    exported.readOnly = readOnly || (mode[2] & kModeWriteProtect) != 0;
    return exported;
}

// Sends the range as a sliding window of requests and returns 0 or the first error. offset and
// length must be whole blocks, since the divisions by blockSize_ drop any remainder. A length of 0
// sends nothing and returns 0.
std::uint32_t DriverBackend::transfer(bool write, std::uint64_t offset, std::uint8_t* data,
                                      std::size_t length) {
    struct InFlight {
        ScsiRequest* request;
        std::size_t at;
        std::size_t bytes;
    };
    // The first request waits for a free one; more only if free at once, so
    // that clients holding some never wait on each other.
    transfers_.acquire();
    // Gives the turn back on every way out, exceptions included.
    struct Turn {
        std::counting_semaphore<kTransfers>& gate;
        ~Turn() { gate.release(); }
    } turn{transfers_};
    std::vector<ScsiRequest*> spare;
    spare.push_back(acquire(true));
    // Rounds up: 200704 bytes make 4 pieces, three of 65536 and one of 4096. A short transfer thus
    // takes no more requests than it has pieces.
    const std::size_t pieces = (length + kMaxTransfer - 1) / kMaxTransfer;
    while (spare.size() < std::min(kDepth, pieces)) {
        ScsiRequest* more = acquire(false);
        if (more == nullptr) {
            break;
        }
        spare.push_back(more);
    }
    const win98::ContextBoard::Presence presence(host_.system().board());
    std::vector<InFlight> window;
    std::size_t oldest = 0;
    std::size_t next = 0;
    std::uint32_t error = 0;
    // After an error nothing new is sent, but the loop runs on until every request in flight has
    // been finished; only then may they go back to the pool.
    while (oldest < window.size() || (next < length && error == 0 && !spare.empty())) {
        while (next < length && error == 0 && !spare.empty()) {
            ScsiRequest* request = spare.back();
            spare.pop_back();
            const std::size_t bytes = std::min<std::size_t>(kMaxTransfer, length - next);
            // For offset 1048576 and next 65536 this gives block 2176, and a full piece counts 128
            // blocks.
            const auto lba = static_cast<std::uint32_t>((offset + next) / blockSize_);
            const auto count = static_cast<std::uint16_t>(bytes / blockSize_);
            request->prepare(readWrite10Cdb(write, lba, count),
                             write ? Direction::Out : Direction::In,
                             static_cast<std::uint32_t>(bytes));
            // putData fills the layout that prepare has just set up, so it must stand between
            // prepare and start.
            if (write) {
                request->putData(std::span<const UCHAR>(data + next, bytes));
            }
            host_.start(*request);
            window.push_back({request, next, bytes});
            next += bytes;
        }
        // Requests are finished in the order they were sent; oldest is the index of the first one
        // not yet waited for.
        const InFlight done = window[oldest++];
        const Outcome outcome = host_.finish(*done.request, kCompletionWait);
        if (!outcome.completed) {
            retire(done.request);  // error is set below: nothing more is sent
        } else {
            // The data is taken before the request becomes spare, as the next round may prepare it
            // again. A failed piece leaves its part of the caller's buffer untouched.
            if (!write && outcome.ok()) {
                done.request->takeData(std::span<UCHAR>(data + done.at, done.bytes));
            }
            spare.push_back(done.request);
        }
        if (error == 0) {
            error = errorOf(outcome);
        }
    }
    // A retired request is not among the spares; retire has already put its replacement into the
    // pool.
    for (ScsiRequest* request : spare) {
        release(request);
    }
    forgetCommands(window.size());
    return error;
}

void DriverBackend::forgetCommands(std::size_t sent) {
    // The storage stand-in logs every command; a server that runs for long
    // keeps that log small.
    if ((sent_ += sent) >= kForgetEvery) {
        sent_ = 0;
        host_.system().storage().clearCommands();
    }
}

std::uint32_t DriverBackend::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    TRACE_SCOPE("DriverBackend", "read");
    return transfer(false, offset, out.data(), out.size());
}

std::uint32_t DriverBackend::write(std::uint64_t offset, std::span<const std::uint8_t> in,
                                   bool fua) {
    TRACE_SCOPE("DriverBackend", "write");
    // The cast is sound because transfer only reads through data when write is true.
    const std::uint32_t error =
        transfer(true, offset, const_cast<std::uint8_t*>(in.data()), in.size());
    return error != 0 || !fua ? error : flush();
}

// Takes no turn from transfers_: two transfers hold at most 2 x 4 = 8 of the 16 requests, which
// leaves some for single commands like this one.
std::uint32_t DriverBackend::flush() {
    TRACE_SCOPE("DriverBackend", "flush");
    forgetCommands(1);
    return errorOf(runOne(synchronizeCache10Cdb(), Direction::None, 0, nullptr));
}

}  // namespace qvdisk
