// A camera outside the system: it listens on the USB still-image stand-in's
// local socket bus and speaks the camera's framed command protocol. It checks
// everything the host sends and counts what breaks the protocol, so a driver
// fault shows up as a violation, as it would on a real camera.
//
// It shares nothing with the driver's protocol code (its own CRC, its own
// nibble coding): it is an independent oracle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usbscan/SocketWire.h"
#include "sim/camera/CameraCommands.h"

namespace qvsim {

// How a picture misbehaves when it is asked for; all off by default.
struct PictureHostility {
    std::optional<std::uint32_t> recordSize;  // the size its object record (0xC5) announces
    std::optional<std::uint32_t> replySize;   // the size its picture reply (0xB4) announces
    std::uint32_t trickle = 0;                // its bulk data at this many bytes a second
    std::uint32_t stallAfter = 0;             // bytes of its bulk data before a pause
    std::uint32_t stallMillis = 0;            // of this long; then the rest comes
    std::uint32_t thumbnailTrickle = 0;       // its thumbnail at this many bytes a second
    bool refuseRecord = false;                // its object record (0xC5) is refused
};

struct Picture {
    std::vector<std::uint8_t> jpeg;       // the picture bytes served by 0xB4
    std::vector<std::uint8_t> thumbnail;  // a real JPEG thumbnail served by 0xB3
    // The capture date text, "MM/DD/YY hh:mm" + 1 byte on a real camera. Any
    // bytes: the object record carries the first 15, zero bytes after a
    // shorter text.
    std::string date;
    bool writeProtected = false;
    PictureHostility hostility;
};

// Pictures generated with libjpeg: at least one below 120000 bytes and one at
// or above (when count >= 2); thumbnails about 160x120.
std::vector<Picture> makeSamplePictures(int count = 4);

// *.jpg / *.jpeg in folder (case-insensitive), sorted by name; thumbnails made
// by decoding and scaling with libjpeg; dates from the file times. Files that
// do not decode are skipped. Throws std::runtime_error when folder cannot be
// read.
std::vector<Picture> loadPictures(const std::string& folder);

// bulk-out 0x01 and bulk-in 0x82 of 64 bytes, interrupt-in 0x83 of 8 bytes.
std::vector<usbscan::wire::EndpointDescriptor> defaultEndpoints();

struct SimulatorOptions {
    // Empty: a unique name like "qvsim-<pid>-<n>". "\\.\" optional; at most
    // 15 characters besides it, as drivers keep 19 bytes of a port name.
    std::string portName;
    std::vector<Picture> pictures;
    bool paceFullSpeed = false;  // bulk data at 1,216,000 bytes per second
    // A host's Cancel drops the bulk data not yet sent on its connection,
    // and a closed connection takes its data with it: a wire of its own for
    // every connection. Off, the camera behaves as a USB device: one bulk-in
    // endpoint for all of its connections, whose bytes stay until somebody
    // reads them (see CameraSimulator).
    bool cancelDropsData = false;
    std::vector<usbscan::wire::EndpointDescriptor> endpoints = defaultEndpoints();
    // "HOST:PORT": the same bus on a TCP listener too, for a driver that
    // cannot reach a local socket (one under Wine). Port 0 picks a free one.
    // HOST must be a loopback address unless tcpListenAny.
    std::string tcpAddress;
    bool tcpListenAny = false;
};

class CameraSimulator {
public:
    // Starts serving at once. Throws std::runtime_error when the port name is
    // invalid, too long or already served, or the socket cannot be set up.
    explicit CameraSimulator(SimulatorOptions options);
    // Stops, closes every connection, removes its socket.
    ~CameraSimulator();
    CameraSimulator(const CameraSimulator&) = delete;
    CameraSimulator& operator=(const CameraSimulator&) = delete;

    // The name a driver opens, with the "\\.\" prefix, e.g. "\\.\qvsim-1a2b-1".
    std::string portName() const;
    // "127.0.0.1:PORT" as bound, or empty without a TCP listener.
    std::string tcpAddress() const;

    // One-shot faults, applied to the next command received (any connection):
    void refuseNext(std::uint8_t answer = 0x0F);        // answer 0x0F or 0x8F; no reply
    void wrongStatusNext();                             // reply status bytes E0 E1
    void mergeNext();                                   // answer and reply in one message
    void splitNext(int pieces = 3);                     // reply in several messages
    void dropDuringBulkNext(std::uint32_t afterBytes);  // close that connection mid-bulk

    // Persistent:
    void goSilent(bool silent = true);                 // reads requests, never answers
    void signalEvent(std::vector<std::uint8_t> data);  // Interrupt message to connections
    // A camera unplugged part way: the next `exchanges` request frames are
    // answered as usual, every later one (any connection) goes unanswered as
    // after goSilent(). goSilent(false) answers again and cancels the count;
    // goSilentAfter(0) is goSilent().
    void goSilentAfter(std::uint32_t exchanges);
    bool isSilent() const;

    // The current pictures by index (handle - 1); false when there is no such
    // picture. A protected picture refuses deletion and counts in the status
    // record; a date reaches the next object record asked for.
    bool setWriteProtected(std::size_t index, bool writeProtected = true);
    bool setDate(std::size_t index, std::string date);
    bool setHostility(std::size_t index, PictureHostility hostility);

    // Observations (thread-safe):
    std::uint32_t violations() const;  // frame/ACK/interleave violations
    std::vector<std::string> violationLog() const;
    std::vector<std::vector<std::uint8_t>> receivedFrames() const;  // every request frame
    // Well-formed request frames by command code, answered or not.
    std::uint32_t commandCount(std::uint8_t code) const;
    std::map<std::uint8_t, std::uint32_t> commandCounts() const;
    std::size_t pictureCount() const;
    std::vector<Picture> pictures() const;  // current pictures (after deletions)
    std::size_t connectionCount() const;    // connections open now

    // Additions to the observations above:
    std::uint32_t bulkMessagesSent() const;  // device->host Bulk messages so far

    // Picture transfers going wrong. One-shot, taken by the next picture
    // command (any connection):
    // its reply record announces size bytes (the object record keeps the
    // true size) and that many follow, the picture cut or padded with 0x55;
    void announcePictureSizeNext(std::uint32_t size);
    // extra bytes beyond the announced size (negative: that many fewer) go
    // out in the same bulk message, before the trailing byte;
    void sendExtraBytesNext(std::int64_t extra);
    // after afterBytes of its bulk data the camera pauses ms, then sends
    // the rest.
    void stallBulkNext(std::uint32_t afterBytes, std::uint32_t ms);
    // Persistent: every bulk transfer trickles at bytesPerSecond, in
    // messages of a tenth of a second's bytes; 0 turns it off.
    void trickle(std::uint32_t bytesPerSecond);
    // The bulk-in endpoint. Every connection shares it: its messages go to
    // the connection whose bulk-out came last, as a device bridge delivers
    // them; a Cancel from that connection stops them (nothing is lost) until
    // it writes again; bytes a closed connection did not receive stay, and
    // the next connection to write reads them first. With cancelDropsData
    // (SimulatorOptions, or at run time below) a Cancel drops the bulk data
    // not yet begun on its connection instead, and a closed connection's
    // data goes with it.
    void setCancelDropsData(bool drops);
    // Cancels that met bulk data still to go (dropped, or held back).
    std::uint32_t cancelsHonoured() const;
    // Bulk-in bytes the camera still has to send: on the endpoint, or begun
    // but not sent whole.
    std::uint64_t bulkBytesPending() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvsim
