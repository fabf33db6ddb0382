#include "platform/usbbridge/DevicePipes.h"

#include <algorithm>

#include "platform/trace/Trace.h"

namespace usbbridge {
namespace {

// Bulk-in transfers of up to this many bytes (whole packets), two at a time
// so the device never waits for the bridge between them.
constexpr std::size_t kInBytes = 64 * 1024;
// A transfer that failed for another reason than a stall waits this long
// before the endpoint is used again, so a broken device cannot spin us.
constexpr std::chrono::milliseconds kRetryDelay{50};

unsigned milliseconds(std::chrono::milliseconds duration) {
    return static_cast<unsigned>(duration.count());
}

}  // namespace

DevicePipes::DevicePipes(const ClaimedDevice& device, Sink& sink)
    : handle_(device.handle()),
      pipes_(device.pipes()),
      sink_(sink),
      inSize_(std::max<std::size_t>(
          pipes_.bulkInPacket,
          kInBytes / std::max<std::size_t>(pipes_.bulkInPacket, 1) * pipes_.bulkInPacket)),
      out_(handle_, pipes_.bulkOut, LIBUSB_TRANSFER_TYPE_BULK,
           [this](UsbTransfer& t) { outDone(t); }),
      in_{{handle_, pipes_.bulkIn, LIBUSB_TRANSFER_TYPE_BULK,
           [this](UsbTransfer& t) { inDone(t); }},
          {handle_, pipes_.bulkIn, LIBUSB_TRANSFER_TYPE_BULK,
           [this](UsbTransfer& t) { inDone(t); }}},
      interrupt_(handle_, pipes_.interruptIn, LIBUSB_TRANSFER_TYPE_INTERRUPT,
                 [this](UsbTransfer& t) { interruptDone(t); }) {}

DevicePipes::~DevicePipes() = default;

void DevicePipes::write(int caller, std::vector<std::uint8_t> bytes, Clock::time_point now) {
    waiting_.push_back({caller, std::move(bytes)});
    // Handed over before the caller's next message is read, so a cancel
    // right behind a transfer the device could take finds it on its way.
    startOut(now);
}

void DevicePipes::drainIn() {
    for (UsbTransfer& in : in_) {
        if (in.inFlight()) {
            in.cancel();
            inDraining_ = true;
        }
    }
}

void DevicePipes::forget(int caller) {
    // Its transfers still waiting go out all the same: for the caller they
    // were done when it sent them.
    if (owner_ == caller) {
        // What is still on its way was meant for it.
        owner_ = 0;
        drainIn();
    }
}

void DevicePipes::cancel(int caller) {
    TRACE_SCOPE("DevicePipes", "cancel");
    const auto dropped =
        std::erase_if(waiting_, [caller](const Waiting& w) { return w.caller == caller; });
    TRACE("connection %d: %zu transfers dropped, reading for it: %d", caller,
          static_cast<std::size_t>(dropped), owner_ == caller ? 1 : 0);
    if (owner_ == caller) {
        owner_ = 0;
        drainIn();
    }
}

bool DevicePipes::inFlight() const {
    return in_[0].inFlight() || in_[1].inFlight();
}

void DevicePipes::startOut(Clock::time_point now) {
    if (stopped_ || gone_) {
        return;
    }
    if (inDraining_ && !inFlight()) {
        inDraining_ = false;
    }
    // The next caller's transfer starts once the last one is done and no
    // leftover read of the previous caller can still catch its answer.
    if (!out_.inFlight() && !outHalted_ && !inDraining_ && !waiting_.empty() &&
        now >= outRetryAt_) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        owner_ = next.caller;
        out_.tag = next.caller;
        noteSubmit(out_.submitOut(std::move(next.bytes), milliseconds(kTransferTimeout)),
                   outRetryAt_, now);
    }
}

void DevicePipes::noteSubmit(int result, Clock::time_point& retryAt, Clock::time_point now) {
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        gone_ = true;
    } else if (result != 0) {
        TRACE("submit failed: %s", libusb_error_name(result));
        retryAt = now + kRetryDelay;
    }
}

void DevicePipes::clearHalts() {
    // libusb_clear_halt waits for its control request, so it runs here and
    // never inside a completion.
    if (outHalted_ && !out_.inFlight()) {
        outHalted_ = false;
        if (libusb_clear_halt(handle_, pipes_.bulkOut) == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
        }
    }
    if (inHalted_ && !inFlight()) {
        inHalted_ = false;
        if (libusb_clear_halt(handle_, pipes_.bulkIn) == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
        }
    }
    if (interruptHalted_ && !interrupt_.inFlight()) {
        interruptHalted_ = false;
        if (libusb_clear_halt(handle_, pipes_.interruptIn) == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
        }
    }
}

void DevicePipes::pump(Clock::time_point now) {
    TRACE_SCOPE("DevicePipes", "pump");
    if (stopped_ || gone_) {
        return;
    }
    clearHalts();
    startOut(now);
    if (owner_ != 0 && !readHeld_ && !inHalted_ && !inDraining_ && now >= inRetryAt_) {
        for (UsbTransfer& in : in_) {
            if (!in.inFlight() && !gone_ && now >= inRetryAt_) {
                noteSubmit(in.submitIn(inSize_, 0), inRetryAt_, now);
            }
        }
    }
    if (listening_ && pipes_.interruptIn != 0 && !interrupt_.inFlight() && !interruptHalted_ &&
        now >= interruptRetryAt_ && !gone_) {
        const std::size_t size = std::max<std::size_t>(pipes_.interruptPacket, 1);
        noteSubmit(interrupt_.submitIn(size, 0), interruptRetryAt_, now);
    }
    if (!listening_ && interrupt_.inFlight()) {
        interrupt_.cancel();
    }
}

std::optional<Clock::time_point> DevicePipes::wakeAt() const {
    std::optional<Clock::time_point> at;
    for (const Clock::time_point t : {inRetryAt_, interruptRetryAt_, outRetryAt_}) {
        if (t > Clock::now() && (!at || t < *at)) {
            at = t;
        }
    }
    return at;
}

void DevicePipes::outDone(UsbTransfer& transfer) {
    TRACE_SCOPE("DevicePipes", "outDone");
    switch (transfer.status()) {
        case LIBUSB_TRANSFER_COMPLETED:
        case LIBUSB_TRANSFER_CANCELLED:
            break;
        case LIBUSB_TRANSFER_STALL:
            TRACE("bulk-out stalled");
            outHalted_ = true;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            gone_ = true;
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            TRACE("bulk-out not taken within %lld ms",
                  static_cast<long long>(kTransferTimeout.count()));
            break;
        default:
            TRACE("bulk-out failed: %d", static_cast<int>(transfer.status()));
            outRetryAt_ = Clock::now() + kRetryDelay;
            break;
    }
}

void DevicePipes::inDone(UsbTransfer& transfer) {
    TRACE_SCOPE("DevicePipes", "inDone");
    switch (transfer.status()) {
        case LIBUSB_TRANSFER_COMPLETED:
            TRACE("%zu bytes for connection %d", transfer.received(), owner_);
            if (owner_ != 0 && !transfer.cancelled()) {
                sink_.bulkIn(owner_, transfer.data(), transfer.received());
            }
            return;
        case LIBUSB_TRANSFER_CANCELLED:
            return;
        case LIBUSB_TRANSFER_NO_DEVICE:
            gone_ = true;
            return;
        case LIBUSB_TRANSFER_STALL:
            TRACE("bulk-in stalled");
            inHalted_ = true;
            break;
        case LIBUSB_TRANSFER_OVERFLOW:
            TRACE("bulk-in babble: the device sent more than a packet holds");
            inRetryAt_ = Clock::now() + kRetryDelay;
            break;
        default:
            TRACE("bulk-in failed: %d", static_cast<int>(transfer.status()));
            inRetryAt_ = Clock::now() + kRetryDelay;
            break;
    }
    // The other transfer would see the same fault: take it back first.
    for (UsbTransfer& in : in_) {
        in.cancel();
    }
}

void DevicePipes::interruptDone(UsbTransfer& transfer) {
    TRACE_SCOPE("DevicePipes", "interruptDone");
    switch (transfer.status()) {
        case LIBUSB_TRANSFER_COMPLETED:
            if (!transfer.cancelled()) {
                sink_.interrupt(transfer.data(), transfer.received());
            }
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            gone_ = true;
            break;
        case LIBUSB_TRANSFER_STALL:
            interruptHalted_ = true;
            break;
        default:
            TRACE("interrupt-in failed: %d", static_cast<int>(transfer.status()));
            interruptRetryAt_ = Clock::now() + kRetryDelay;
            break;
    }
}

void DevicePipes::stop() {
    stopped_ = true;
    waiting_.clear();
    out_.cancel();
    for (UsbTransfer& in : in_) {
        in.cancel();
    }
    interrupt_.cancel();
}

bool DevicePipes::quiet() const {
    return !out_.inFlight() && !inFlight() && !interrupt_.inFlight();
}

}  // namespace usbbridge
