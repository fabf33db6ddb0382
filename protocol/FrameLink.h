// One exchange at a time with the camera: a command frame out, the camera's
// one-byte answer and its reply frame in, the ACK out, and for the bulk
// commands the data that follows the reply.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/CameraTransport.h"
#include "protocol/PacketBuffer.h"
#include "protocol/ProgressSink.h"
#include "protocol/WideString.h"

class FrameLink {
public:
    static constexpr std::uint8_t STX = 0x02;
    static constexpr std::uint8_t ETX = 0x03;
    static constexpr std::uint8_t ACK = 0x06;
    static constexpr std::uint8_t REFUSAL = 0x0F;
    static constexpr std::uint8_t STATUS_OK = 0xE0;

    // The buffer's size between exchanges.
    static constexpr std::uint32_t kWorkingSize = 600;
    // Offset of a reply's first payload byte.
    static constexpr std::uint32_t kPayloadOffset = 5;
    static constexpr std::uint32_t kReplyPiece = 400;
    static constexpr std::uint32_t kBulkPiece = 2048;
    // Far above any real reply (the longest is about a hundred bytes): a
    // camera that sends more without ending its frame is broken, and must
    // not make the buffer grow until memory runs out.
    static constexpr std::uint32_t kMaxReplySize = 64 * 1024;
    // Reads in a row that deliver nothing before the link gives up; the
    // kernel driver returns such reads for zero-length packets.
    static constexpr std::uint32_t kMaxEmptyReads = 1000;
    // Bulk data slower than kMinimumRate over any kRateWindow of waiting for
    // the camera fails (3): a camera that announces gigabytes and trickles
    // cannot hold the camera lock for ever. The time a progress sink takes
    // is the application's and does not count. Full speed is about 1.2 MB/s.
    static constexpr std::uint32_t kMinimumRate = 8 * 1024;  // bytes per second
    static constexpr std::uint32_t kRateWindowMs = 5000;
    // Bringing the wire in step after a failure. A camera keeps the bytes of
    // an abandoned transfer until somebody reads them (whichever process),
    // so the link reads out what the camera still owes: each read waits at
    // most kDrainIdleMs for a byte (a stalled camera that goes on within it
    // is waited for), the whole drain at most kDrainMs (about 12 MB at full
    // speed), and a camera too slow to finish within it, or below the rate
    // floor, is given up at once.
    // Then, and where nothing is known to come, the camera counts as quiet
    // after kQuietMs without a byte; dropping stops after kSettleMs.
    static constexpr DWORD kQuietMs = 100;
    static constexpr std::uint32_t kSettleMs = 600;
    static constexpr DWORD kDrainIdleMs = 3000;
    static constexpr std::uint32_t kDrainMs = 10000;
    // The command that brings an out-of-step wire back: the open command,
    // harmless at any time; its reply has no payload.
    static constexpr std::uint8_t kProbeCommand = 0xCE;

    // Opens a UsbScanTransport on portName; throws _PTPCommErrors.
    explicit FrameLink(const WideString& portName);
    // Takes over a transport that is already open; none throws
    // PTP_COMM_OPEN_FAILED.
    explicit FrameLink(std::unique_ptr<CameraTransport> transport);
    virtual ~FrameLink();
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    // The caller set the buffer's length to 3 and appended the payload
    // (below 128 bytes); the frame is completed in place and written.
    void send(std::uint8_t command);
    // Reads the answer and the reply frame, acknowledges it and checks its
    // status; the cursor is left at the first payload byte.
    void receive();
    // Reads count bytes of bulk data to the buffer's start, then the
    // trailing byte; the sink, if any, sees the percentage after each piece.
    void receiveData(std::uint32_t count, ProgressSink* sink);
    // Reads count bytes of bulk data, the first min(length, count) straight
    // into destination and the rest through the buffer in pieces, then the
    // trailing byte. More bytes than count before the trailing byte's end
    // fail the transfer (0x2000). A sink may stop the transfer by throwing.
    void receiveData(std::uint32_t count, void* destination, std::uint32_t length,
                     ProgressSink* sink);

    // Whether every exchange so far ended where the camera's answer did. A
    // failure inside send, receive or receiveData, or abandon(), clears it.
    bool inStep() const { return inStep_; }
    // The caller gives up an exchange part way, not knowing what the camera
    // still sends (or another process left the wire: its lock was taken over).
    void abandon() {
        inStep_ = false;
        owed_ = kUnknown;
    }
    // The caller gives up an exchange whose camera still sends bytesToCome
    // (the bulk data it announced and its trailing byte).
    void abandon(std::uint64_t bytesToCome) {
        inStep_ = false;
        owed_ = bytesToCome;
    }
    // After a failed exchange, before the camera lock goes: reads out what
    // the camera still owes (see kDrainMs), or, when that is not known, drops
    // what comes until the camera has been quiet for kQuietMs, at most
    // kSettleMs. inStep() tells whether the wire is in step. When it is not,
    // the read pipe is cancelled (a camera that drops an aborted transfer
    // then falls quiet) and the next exchange begins with resync(). Transport
    // errors pass out (8 when the device is gone).
    void settle();
    // Brings an out-of-step wire back before an exchange: sends the probe
    // command and reads, past whatever an earlier transfer left (this
    // process's or another's), up to its reply, which it acknowledges.
    // Throws 3 when the camera falls silent before a reply came, 0x2000 when
    // it still sends after kDrainMs; the wire then stays out of step.
    void resync();

    PacketBuffer& buffer() { return buffer_; }
    const PacketBuffer& buffer() const { return buffer_; }

private:
    void readReply();
    void readBulk(std::uint32_t count, std::uint8_t* destination, std::uint32_t length,
                  ProgressSink* sink);
    void readTrailing();
    // One read; counts reads in a row that bring nothing.
    DWORD readSome(void* destination, DWORD maximum, std::uint32_t& emptyReads);
    // settle's two ways: exactly the bytes owed then quiet, or quiet alone;
    // whether the wire is in step.
    bool readOutOwed(std::uint64_t owed);
    bool dropUntilQuiet(std::uint32_t boundMs);
    // After a failure, a buffer grown for a long reply or a picture goes back
    // to its working size.
    void shrinkAfterFailure() noexcept;

    static constexpr std::uint64_t kUnknown = UINT64_MAX;

    std::unique_ptr<CameraTransport> transport_;
    PacketBuffer buffer_;
    bool inStep_ = true;
    // What the camera still sends of the exchange that failed, or kUnknown.
    std::uint64_t owed_ = kUnknown;
};
