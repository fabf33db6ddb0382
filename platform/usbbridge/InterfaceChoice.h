// Which interface of a device the bridge serves, and what it tells its
// clients about it. Kept apart from libusb so that the rules can be read
// (and tested) on plain descriptor values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/usbscan/SocketWire.h"

namespace usbbridge {

// One interface's default setting, as its descriptors give it.
struct InterfaceInfo {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t subclass = 0;
    std::uint8_t protocol = 0;
    std::vector<usbscan::wire::EndpointDescriptor> endpoints;
};

// The endpoints the bridge moves data on: the first of each kind; 0 when
// the interface has none.
struct Pipes {
    std::uint8_t bulkOut = 0;
    std::uint8_t bulkIn = 0;
    std::uint8_t interruptIn = 0;
    std::uint16_t bulkInPacket = 0;  // bytes per packet (bits 0-10 of wMaxPacketSize)
    std::uint16_t interruptPacket = 0;
};

Pipes pipesOf(const InterfaceInfo& interface);

// The camera speaks on the first interface whose default setting has a
// bulk-in and a bulk-out endpoint; nullopt when no interface has both.
std::optional<std::size_t> chooseInterface(const std::vector<InterfaceInfo>& interfaces);

// The Descriptors message payload: the interface descriptor, then its
// endpoint descriptors in order.
std::vector<std::uint8_t> descriptorPayload(const InterfaceInfo& interface);

}  // namespace usbbridge
