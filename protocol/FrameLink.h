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
    // Bulk data slower than kMinimumRate over any kRateWindow fails (3): a
    // camera that announces gigabytes and trickles cannot hold the camera
    // lock for ever. Full speed is about 1.2 MB/s.
    static constexpr std::uint32_t kMinimumRate = 8 * 1024;  // bytes per second
    static constexpr std::uint32_t kRateWindowMs = 5000;
    // Bringing the link in step after a failure: the camera counts as quiet
    // after kQuietMs without a byte; draining stops after kSettleMs.
    static constexpr DWORD kQuietMs = 100;
    static constexpr std::uint32_t kSettleMs = 600;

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
    // The caller gives up an exchange part way (its bulk data unread).
    void abandon() { inStep_ = false; }
    // After a failed exchange: asks the camera to give up what it still has
    // in flight, then drops what still comes until the camera has been quiet
    // for kQuietMs, at most kSettleMs in all; inStep() tells whether it fell
    // quiet. Transport errors pass out (8 when the device is gone).
    void settle();

    PacketBuffer& buffer() { return buffer_; }
    const PacketBuffer& buffer() const { return buffer_; }

private:
    void readReply();
    void readBulk(std::uint32_t count, std::uint8_t* destination, std::uint32_t length,
                  ProgressSink* sink);
    void readTrailing();
    // One read; counts reads in a row that bring nothing.
    DWORD readSome(void* destination, DWORD maximum, std::uint32_t& emptyReads);
    // After a failure, a buffer grown for a long reply or a picture goes back
    // to its working size.
    void shrinkAfterFailure() noexcept;

    std::unique_ptr<CameraTransport> transport_;
    PacketBuffer buffer_;
    bool inStep_ = true;
};
