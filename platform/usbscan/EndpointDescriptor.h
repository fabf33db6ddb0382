// USB descriptors as a device sends them: the standard endpoint descriptor
// and the walk over a descriptor sequence that finds the endpoints and the
// interface number. Shared by the still-image stand-in, its device bridge
// and the simulated devices (the Descriptors message of SocketWire.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace usbscan::wire {

// A standard USB endpoint descriptor (bLength 7, bDescriptorType 5).
struct EndpointDescriptor {
    std::uint8_t bEndpointAddress = 0;  // bit 7 set: IN (device to host)
    std::uint8_t bmAttributes = 0;      // bits 0-1: 0 control, 1 iso, 2 bulk, 3 interrupt
    std::uint16_t wMaxPacketSize = 0;
    std::uint8_t bInterval = 0;

    bool operator==(const EndpointDescriptor&) const = default;
};

inline constexpr std::uint8_t kEndpointDescriptorLength = 7;
inline constexpr std::uint8_t kEndpointDescriptorType = 5;
inline constexpr std::uint8_t kInterfaceDescriptorType = 4;

inline std::vector<std::uint8_t> encodeDescriptors(
    const std::vector<EndpointDescriptor>& endpoints) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(endpoints.size() * kEndpointDescriptorLength);
    for (const EndpointDescriptor& e : endpoints) {
        bytes.push_back(kEndpointDescriptorLength);
        bytes.push_back(kEndpointDescriptorType);
        bytes.push_back(e.bEndpointAddress);
        bytes.push_back(e.bmAttributes);
        bytes.push_back(static_cast<std::uint8_t>(e.wMaxPacketSize));
        bytes.push_back(static_cast<std::uint8_t>(e.wMaxPacketSize >> 8));
        bytes.push_back(e.bInterval);
    }
    return bytes;
}

// Walks a descriptor sequence by bLength; descriptors of other types are
// skipped. nullopt when a length is below 2 or runs past the end, or an
// endpoint descriptor is shorter than 7 bytes.
inline std::optional<std::vector<EndpointDescriptor>> decodeDescriptors(const std::uint8_t* bytes,
                                                                        std::size_t size) {
    std::vector<EndpointDescriptor> endpoints;
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t length = bytes[offset];
        if (length < 2 || length > size - offset) {
            return std::nullopt;
        }
        if (bytes[offset + 1] == kEndpointDescriptorType) {
            if (length < kEndpointDescriptorLength) {
                return std::nullopt;
            }
            const std::uint8_t* d = bytes + offset;
            endpoints.push_back(
                EndpointDescriptor{d[2], d[3], static_cast<std::uint16_t>(d[4] | d[5] << 8), d[6]});
        }
        offset += length;
    }
    return endpoints;
}

// The bInterfaceNumber of the first interface descriptor (bLength at least
// 3, type 4) in a sequence decodeDescriptors accepts; 0 when there is none.
inline std::uint8_t decodeInterfaceNumber(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t offset = 0; offset + 2 < size && bytes[offset] >= 2; offset += bytes[offset]) {
        if (bytes[offset + 1] == kInterfaceDescriptorType && bytes[offset] >= 3 &&
            bytes[offset] <= size - offset) {
            return bytes[offset + 2];
        }
    }
    return 0;
}

}  // namespace usbscan::wire
