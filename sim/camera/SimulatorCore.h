// The simulator's inside, shared by its pieces: the serving thread's state
// (pictures, connections, faults, observations) under one mutex. Each piece
// lives in a file of its own: the port (SimulatorPort.cpp), the poll loop and
// byte transport (ConnectionLoop.cpp), frame checks (FrameChecks.cpp), the
// commands (CommandHandlers.cpp), reply shaping and bulk pacing
// (ReplyShaping.cpp); the faults themselves are in Faults.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera/CameraRecords.h"
#include "sim/camera/CameraSimulator.h"
#include "sim/camera/Faults.h"

namespace qvsim {

namespace detail {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kRefusal = 0x0F;

inline SharedBytes share(Bytes bytes) {
    return std::make_shared<const Bytes>(std::move(bytes));
}

// "02 CE 80" style, for the violation log.
std::string hex(const std::uint8_t* bytes, std::size_t size);

}  // namespace detail

class CameraSimulator::Impl {
public:
    using Clock = detail::Clock;
    using Bytes = detail::Bytes;
    using SharedBytes = detail::SharedBytes;

    explicit Impl(SimulatorOptions options);
    ~Impl();

    // Everything below runs under mutex_, on the serving thread unless noted.
    struct StoredPicture {
        SharedBytes jpeg;
        SharedBytes thumbnail;
        std::string date;
        bool writeProtected = false;
        PictureHostility hostility;
    };

    // One device->host message waiting to go out.
    struct OutMessage {
        std::uint8_t header[usbscan::wire::kHeaderSize];
        SharedBytes body;
        std::size_t offset = 0;
        std::size_t length = 0;  // body bytes sent with this message
        std::size_t sent = 0;    // of header + length
        Clock::time_point notBefore{};
        bool bulk = false;
        bool endsExchange = false;
        bool closeAfter = false;  // the drop fault: cut the connection here
        int owner = 0;            // the connection whose command it answers
    };

    struct Connection {
        int fd = -1;
        int id = 0;
        bool dead = false;
        Bytes input;  // bytes of an incomplete wire message
        Bytes frame;  // host bytes of the frame being collected
        bool awaitingAck = false;
        bool exchangeOpen = false;
        SharedBytes pendingBulk;         // sent after the ACK
        TransferFaults pendingTransfer;  // how pendingBulk goes out
        std::optional<std::uint32_t> dropAfter;
        // What goes to this host next; bulk-in messages come here from the
        // endpoint only as they begin to go out (unless cancels drop data).
        std::deque<OutMessage> out;
    };

    // ConnectionLoop.cpp
    void serve();
    void acceptConnections(int listenFd);
    void receive(Connection& c);
    void flush(Connection& c);
    // hostHungUp: the host closed its end; else the camera cut the connection.
    void closeConnection(Connection& c, bool hostHungUp = false);
    // Queues a message for c: bulk-in on the camera's endpoint (or c's own
    // queue when cancels drop data), anything else on c's own queue.
    OutMessage& queue(Connection& c, usbscan::wire::MessageType type, SharedBytes body,
                      std::size_t offset, std::size_t length);
    OutMessage& push(Connection& c, OutMessage message);
    // The message c is to get next, or none.
    const OutMessage* nextFor(const Connection& c) const;
    // Moves the endpoint's first message to c's queue when c is the reader
    // and it is due; whether it did.
    bool takeFromEndpoint(Connection& c, Clock::time_point now);
    // Bulk messages of c not sent whole go back to the front of the endpoint.
    void returnToEndpoint(Connection& c, bool begunToo);
    void endExchange(int owner);
    void wake();  // any thread

    // FrameChecks.cpp
    // A frame that came while another connection's exchange was open is an
    // interleaving, unless that connection hangs up without another word:
    // then its host died holding the camera (the kernel releases a dead
    // thread's mutexes before it closes the dead process's sockets, so the
    // next host may write first). Judged when the other connection sends
    // anything, hangs up, or stays open past the deadline; pending ones
    // stand when violations are read.
    struct Suspicion {
        int other;              // the connection whose exchange was open
        std::string violation;  // its text, should it stand
        Clock::time_point deadline;
    };
    void suspect(int other, std::string violation);
    // The other connection sent bytes (spoke) or hung up silently.
    void judgeSuspicions(int other, bool spoke);
    void judgeExpired(Clock::time_point now);
    void settleSuspicions();  // at observation: every pending one stands
    void onHostPayload(Connection& c, const std::uint8_t* bytes, std::size_t size);
    // False when the frame failed its checks.
    bool finishFrame(Connection& c);
    std::vector<std::string> checkFrame(const Bytes& frame) const;
    void violation(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // CommandHandlers.cpp
    void execute(Connection& c, std::uint8_t code, const Bytes& payload);
    void onAck(Connection& c);
    CameraStatus status() const;
    const StoredPicture* pictureFor(const Bytes& payload);

    // ReplyShaping.cpp
    void queueReply(Connection& c, const SharedBytes& frame, const ReplyFaults& faults);
    void queueBulkData(Connection& c, const SharedBytes& data,
                       const TransferFaults& faults = TransferFaults{});
    // The picture's bulk data as the transfer faults shape it.
    static SharedBytes shapeBulkData(const SharedBytes& data, const TransferFaults& faults);
    // Bulk data trickled or paused part way (TransferFaults.cpp).
    void queueTimedBulkData(Connection& c, const SharedBytes& data, const TransferFaults& faults);
    // A host's Cancel. When cancels drop data, bulk data not yet begun on c
    // is dropped; else (a USB device) nothing more goes to c until it
    // writes again, and the data stays on the endpoint.
    void honourCancel(Connection& c);
    // Switching to dropping: what waits on the endpoint goes to its owners.
    void setCancelDropsData(bool drops);

    std::string name_;
    std::string path_;
    bool pace_ = false;
    std::vector<usbscan::wire::EndpointDescriptor> endpoints_;
    int listenFd_ = -1;
    int tcpFd_ = -1;  // -1 without a TCP listener
    std::string tcpBound_;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::vector<StoredPicture> pictures_;
    std::uint32_t picturesTaken_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
    int nextConnectionId_ = 1;

    // The camera's bulk-in endpoint, one for all connections: its messages
    // go to the connection whose bulk-out came last (as a device bridge
    // delivers them), and what nobody read stays for the next one.
    std::deque<OutMessage> endpoint_;
    int reader_ = 0;
    bool readerCancelled_ = false;  // no bulk-in for the reader until it writes
    bool cancelDropsData_ = false;
    bool judging_ = false;  // inside finishFrame: no nested draining

    Faults faults_;
    std::vector<Bytes> pendingEvents_;

    std::vector<Suspicion> suspicions_;

    // Observations.
    std::uint32_t violations_ = 0;
    std::vector<std::string> violationLog_;
    std::vector<Bytes> frames_;
    std::map<std::uint8_t, std::uint32_t> commandCounts_;
    std::uint32_t bulkMessagesSent_ = 0;
    std::uint32_t cancelsHonoured_ = 0;
};

}  // namespace qvsim
