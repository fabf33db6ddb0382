// The device side of a bridge: the callers' bulk-out transfers in the order
// they arrived, one at a time, so two callers never interleave on the wire;
// the bulk-in endpoint read while someone is in an exchange; the interrupt
// endpoint read while anyone is connected.
//
// Bulk-in data belongs to the caller whose transfer went out last (the
// camera answers what it was just sent; the camera lock above keeps one
// exchange at a time). Each completed bulk-in transfer is one device
// transfer: it ends at a short packet or when its buffer is full. A stalled
// endpoint is cleared before it is used again; a transfer that fails
// otherwise is dropped, and a bulk-out transfer the device does not take
// within kTransferTimeout is given up. None of these reach the caller but
// as data that does not come: its read ends at its own time limit.
//
// A caller's transfer goes to the device as soon as the endpoint is free,
// so what waits here is only what the device could not take yet; a cancel
// gives that up, with the bulk-in reads meant for the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/usbbridge/ClaimedDevice.h"
#include "platform/usbbridge/UsbTransfer.h"

namespace usbbridge {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kTransferTimeout{3000};

class DevicePipes {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // One bulk-in transfer for the caller tagged owner.
        virtual void bulkIn(int owner, const std::uint8_t* bytes, std::size_t size) = 0;
        // One interrupt transfer, for every caller.
        virtual void interrupt(const std::uint8_t* bytes, std::size_t size) = 0;
    };

    DevicePipes(const ClaimedDevice& device, Sink& sink);
    // stop() and quiet() first: transfers in flight belong to libusb.
    ~DevicePipes();
    DevicePipes(const DevicePipes&) = delete;
    DevicePipes& operator=(const DevicePipes&) = delete;

    // A bulk-out transfer from the caller tagged caller (tags above 0); it
    // starts at once when the endpoint is free.
    void write(int caller, std::vector<std::uint8_t> bytes, Clock::time_point now);
    // The caller has gone: nothing more is read for it.
    void forget(int caller);
    // The caller cancels: its transfers not yet handed to the device are
    // dropped, and when its data would come next the reads in flight are
    // taken back and no more are made until it writes again. A transfer
    // already handed to the device is left to it: for the caller that write
    // was done.
    void cancel(int caller);
    // Whether anyone is connected (interrupts are read only then).
    void setListening(bool listening) { listening_ = listening; }
    // While the owner has not taken what it was sent, no more is read.
    void setReadHeld(bool held) { readHeld_ = held; }

    // Starts whatever should run now; called after every event.
    void pump(Clock::time_point now);
    // When pump() has something to do without an event.
    std::optional<Clock::time_point> wakeAt() const;

    // The caller that receives bulk-in data now; 0 when nobody does.
    int owner() const { return owner_; }
    bool gone() const { return gone_; }
    void markGone() { gone_ = true; }
    // Cancels everything in flight; quiet() once libusb has handed it all back.
    void stop();
    bool quiet() const;

private:
    void outDone(UsbTransfer& transfer);
    void inDone(UsbTransfer& transfer);
    void interruptDone(UsbTransfer& transfer);
    bool inFlight() const;
    // Hands the next waiting transfer to the device when the endpoint is free.
    void startOut(Clock::time_point now);
    // Takes back the bulk-in reads in flight; nothing is read until they are back.
    void drainIn();
    // Notes failures that end the device; true when the transfer failed.
    void noteSubmit(int result, Clock::time_point& retryAt, Clock::time_point now);
    void clearHalts();

    libusb_device_handle* handle_;
    const Pipes pipes_;
    Sink& sink_;
    std::size_t inSize_;

    struct Waiting {
        int caller;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Waiting> waiting_;
    UsbTransfer out_;
    UsbTransfer in_[2];
    UsbTransfer interrupt_;

    int owner_ = 0;  // who receives bulk-in data; 0: nobody
    bool listening_ = false;
    bool readHeld_ = false;
    bool stopped_ = false;
    bool gone_ = false;
    bool outHalted_ = false;
    bool inHalted_ = false;
    bool interruptHalted_ = false;
    bool inDraining_ = false;  // in transfers cancelled; nothing new until they are back
    Clock::time_point inRetryAt_{};
    Clock::time_point interruptRetryAt_{};
    Clock::time_point outRetryAt_{};
};

}  // namespace usbbridge
