// The local-socket bus between the USB still-image stand-in (host side) and a
// simulated device. Both ends include this file, as host and device share a
// bus standard: where the socket lives and how a message is framed. The
// device describes its endpoints in the descriptors of EndpointDescriptor.h.
//
// Every message: a type byte, a 32-bit little-endian payload length, then the
// payload. The device sends one Descriptors message first on every
// connection; after that Bulk flows both ways and Interrupt flows to the host.
//
// Cancel (host to device, empty payload) is IOCTL_CANCEL_IO of a data pipe
// on the bus: what is still in flight for this connection is given up, its
// bulk-in reads when the device's data would go to it and its bulk-out
// transfers not yet handed to the device. A device bridge acts on it; the
// camera simulator drops the bulk-in messages it has not begun on that
// connection. It is never a protocol fault, whichever way it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/usbscan/EndpointDescriptor.h"

namespace usbscan::wire {

enum class MessageType : std::uint8_t {
    Bulk = 1,         // host->device: bulk-out transfer; device->host: bulk-in transfer
    Interrupt = 2,    // device->host: interrupt-in transfer (device event)
    Cancel = 3,       // host->device, empty payload: give up this connection's transfers
    Descriptors = 4,  // device->host, first on each connection: endpoint descriptors,
                      // after the interface's own descriptor when the device sends one
};

inline constexpr std::size_t kHeaderSize = 5;

// Limits a receiver applies to messages it has to buffer itself (everything
// except bulk-in data, which goes straight into the reader's buffer).
inline constexpr std::uint32_t kMaxDescriptorsLength = 8 * 1024;
inline constexpr std::uint32_t kMaxInterruptLength = 64 * 1024;

struct MessageHeader {
    MessageType type;
    std::uint32_t length;
};

inline void encodeHeader(const MessageHeader& header, std::uint8_t out[kHeaderSize]) {
    out[0] = static_cast<std::uint8_t>(header.type);
    out[1] = static_cast<std::uint8_t>(header.length);
    out[2] = static_cast<std::uint8_t>(header.length >> 8);
    out[3] = static_cast<std::uint8_t>(header.length >> 16);
    out[4] = static_cast<std::uint8_t>(header.length >> 24);
}

// nullopt for a type byte this bus does not define.
inline std::optional<MessageHeader> decodeHeader(const std::uint8_t in[kHeaderSize]) {
    const std::uint8_t type = in[0];
    if (type != static_cast<std::uint8_t>(MessageType::Bulk) &&
        type != static_cast<std::uint8_t>(MessageType::Interrupt) &&
        type != static_cast<std::uint8_t>(MessageType::Cancel) &&
        type != static_cast<std::uint8_t>(MessageType::Descriptors)) {
        return std::nullopt;
    }
    const std::uint32_t length =
        static_cast<std::uint32_t>(in[1]) | static_cast<std::uint32_t>(in[2]) << 8 |
        static_cast<std::uint32_t>(in[3]) << 16 | static_cast<std::uint32_t>(in[4]) << 24;
    return MessageHeader{static_cast<MessageType>(type), length};
}

// "\\.\name" -> "name"; other names unchanged.
inline std::string_view stripDevicePrefix(std::string_view name) {
    constexpr std::string_view prefix = "\\\\.\\";
    if (name.substr(0, prefix.size()) == prefix) {
        name.remove_prefix(prefix.size());
    }
    return name;
}

// A socket name becomes a file name in the socket directory, so it may not
// name anything else: [A-Za-z0-9_-][A-Za-z0-9._-]*.
inline bool isValidSocketName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool allowed = alnum || c == '_' || c == '-' || (c == '.' && i > 0);
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// $QV_USBSCAN_DIR, else $XDG_RUNTIME_DIR/qvusbscan, else /tmp/qvusbscan-<uid>.
std::string socketDirectory();

// Creates dir with mode 0700 when absent. Returns 0, or an errno: EACCES when
// dir exists but is not a real directory of ours closed to others (a symlink,
// a file, someone else's, group- or world-writable).
int prepareSocketDirectory(const std::string& dir);

}  // namespace usbscan::wire
