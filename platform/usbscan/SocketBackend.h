// The backend that reaches a simulated device over a local stream socket in
// the socket directory (see SocketWire.h for the bus).
//
// A bulk-in transfer is one Bulk message from the device: a read returns
// bytes of that message only, received straight into the caller's buffer,
// and a message longer than asked is delivered by the following reads.
// Interrupt messages met on the way are queued for event waits; they are no
// progress of the read, whose timeout counts only its transfer's bytes. Every
// wait is cut into slices (SO_RCVTIMEO), so a cancel or the transfer timeout
// is noticed without polling before each receive.
//
// A cancel of the data pipes sends one Cancel message, so a device bridge
// gives up this connection's transfers too. It never goes into the middle
// of another message: when a write holds the socket, or the socket has no
// room for it now, it goes out ahead of this handle's next transfer.
//
// State, and who may touch it:
//
//   receiveMutex_   the receive side: receiving_, header_, remaining_,
//                   interrupt_. readBulk holds it for its whole transfer
//                   (waiting at most kTransferTimeout); waitInterrupt only
//                   tries it, and waits on eventArrived_ when it is taken.
//   sendMutex_      the send turn: the socket's send side. writeBulk holds
//                   it for its transfer; cancelTransfers only tries it.
//   controlMutex_   cancelWanted_: a Cancel asked for and not sent yet (one
//                   message covers every request made before it).
//   eventMutex_     events_ (with eventArrived_), and the setting of lost_.
//   lost_           set once, never cleared: the connection is gone.
//
// Lock order: receiveMutex_ or sendMutex_ (never both), then eventMutex_
// or controlMutex_. cancelTransfers tries sendMutex_ while it holds
// controlMutex_, which never blocks.
//
// The receive side, one message at a time (receiving_):
//
//   Header -+- Bulk header -------------> BulkPayload ----- read to its end by readBulk -+
//     ^     +- Interrupt, up to 64 KiB -> InterruptPayload - whole: queued in events_ ----+
//     |     +- any other message -------> Skipping -------- its payload dropped ---------+
//     +------------------------------------------------------------------------------------+
//
//   Header, undecodable ------------------------> socket shut down, lost_
//   any state, end of stream or a receive error --> lost_ (for good: each call
//                                                   then ends ERROR_DEVICE_NOT_CONNECTED)
//
// The cancel hand-off, a control queue of one entry drained by whoever has
// the send turn: cancelTransfers marks a Cancel wanted and, if the turn is
// free, takes it and sends the Cancel itself. The holder of the turn sends
// a wanted Cancel before it gives the turn up, and gives it up while it
// holds controlMutex_: so a request either finds the turn free, or is seen
// by the holder before it leaves. writeBulk puts a wanted Cancel ahead of
// its own message, in the same run of bytes. So every request is covered by
// a Cancel message sent after it, and none goes inside another message; a
// Cancel the socket has no room for now stays wanted and goes ahead of the
// next transfer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads/ThreadSafety.h"
#include "platform/usbscan/SocketWire.h"
#include "platform/usbscan/TimedMutex.h"
#include "platform/usbscan/UsbScanBackend.h"

namespace usbscan {

class SocketBackend final : public UsbScanBackend {
public:
    // Connects to the device served as name (a checked socket name) and
    // reads its descriptors; nullptr with error set when that fails.
    static std::unique_ptr<SocketBackend> connect(const std::string& name, DWORD& error);
    ~SocketBackend() override;
    SocketBackend(const SocketBackend&) = delete;
    SocketBackend& operator=(const SocketBackend&) = delete;

    const std::vector<wire::EndpointDescriptor>& endpoints() const override { return endpoints_; }
    // From the device's interface descriptor, 0 when it sent none.
    UCHAR interfaceNumber() const override { return interfaceNumber_; }

    DWORD readBulk(void* buffer, DWORD size, DWORD& transferred,
                   const PipeCancellation::Ticket& ticket,
                   std::chrono::milliseconds idleLimit) override;
    DWORD writeBulk(const void* buffer, DWORD size, DWORD& transferred,
                    const PipeCancellation::Ticket& ticket, bool wait) override;
    DWORD waitInterrupt(void* buffer, DWORD size, DWORD& transferred,
                        const PipeCancellation::Ticket& ticket) override;
    void cancelTransfers() override;

private:
    // Where the receiver stands in the device's message stream.
    enum class Receiving { Header, BulkPayload, InterruptPayload, Skipping };
    enum class Step { Progress, Idle, Failed };

    SocketBackend(int fd, std::vector<wire::EndpointDescriptor> endpoints, UCHAR interfaceNumber);

    // With receiveMutex_ held and not inside bulk data: receives part of a
    // header, an interrupt payload or a skipped payload, waiting one slice
    // (or, without wait, not at all).
    Step receiveControl(DWORD& error, bool wait) QV_REQUIRES(receiveMutex_);
    // recv with the slice timeout (without wait: of what has arrived);
    // EINTR retried. >0 bytes, 0 end of stream, -1 with errno.
    long receive(void* buffer, std::size_t size, bool wait);
    // The device closed or broke the stream: wake event waiters.
    DWORD lost();
    // Takes mutex, waiting (when wait) at most kTransferTimeout and not past
    // a cancel; else only if it is free (ERROR_SEM_TIMEOUT when not).
    bool lockWithin(TimedMutex& mutex, const PipeCancellation::Ticket& ticket, DWORD& error,
                    bool wait = true) QV_TRY_ACQUIRE(true, mutex);

    struct Piece {
        const std::uint8_t* bytes;
        std::size_t size;
    };
    // How long a send waits for room for its first byte: up to the transfer
    // timeout, one slice, or not at all.
    enum class Room { Wait, OneSlice, Now };
    // With sendMutex_ held: sends the pieces as one run of bytes. Unless
    // room is Wait it gives up (ERROR_SEM_TIMEOUT) when not a byte could go
    // within its time. Once a byte is out the rest must follow within the
    // transfer timeout, or the socket is shut: half a message would
    // desynchronise the bus for good.
    DWORD sendWhole(const Piece* pieces, std::size_t count, const PipeCancellation::Ticket* ticket,
                    Room room) QV_REQUIRES(sendMutex_);
    // Takes the wanted Cancel off the queue: true when there was one.
    bool takeCancel() QV_EXCLUDES(controlMutex_);
    // Puts it back (it could not go out).
    void keepCancel() QV_EXCLUDES(controlMutex_);
    // With the send turn: one Cancel message, if the socket takes it within
    // room (OneSlice or Now).
    bool sendCancel(Room room) QV_REQUIRES(sendMutex_);
    // Gives the send turn up; a Cancel wanted meanwhile goes out first, if
    // the socket takes it within room.
    void endSendTurn(Room room) QV_RELEASE(sendMutex_);
    // Holds the send turn taken by lockWithin until its scope ends.
    class QV_SCOPED_CAPABILITY SendTurn;

    const int fd_;
    const std::vector<wire::EndpointDescriptor> endpoints_;
    const UCHAR interfaceNumber_;
    std::atomic<bool> lost_{false};

    TimedMutex sendMutex_;
    qvthreads::Mutex controlMutex_;
    bool cancelWanted_ QV_GUARDED_BY(controlMutex_) = false;

    TimedMutex receiveMutex_;
    Receiving receiving_ QV_GUARDED_BY(receiveMutex_) = Receiving::Header;
    std::uint8_t header_[wire::kHeaderSize] QV_GUARDED_BY(receiveMutex_) = {};
    std::size_t headerReceived_ QV_GUARDED_BY(receiveMutex_) = 0;
    std::uint32_t remaining_ QV_GUARDED_BY(receiveMutex_) = 0;  // payload bytes still to come
    std::vector<std::uint8_t> interrupt_ QV_GUARDED_BY(receiveMutex_);

    qvthreads::Mutex eventMutex_;
    std::condition_variable_any eventArrived_;
    std::deque<std::vector<std::uint8_t>> events_ QV_GUARDED_BY(eventMutex_);
};

}  // namespace usbscan
