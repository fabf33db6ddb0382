/*
 * Sorts an interface's endpoints into the pipes the bridge moves data on, and packs its
 * descriptors into bytes. chooseInterface runs pipesOf on one interface after another and stops at
 * the first that can carry bulk data both ways. descriptorPayload works apart from that choice, on
 * whichever interface it is given.
 */
#include "platform/usbbridge/InterfaceChoice.h"

namespace usbbridge {
namespace {

constexpr std::uint8_t kIn = 0x80;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;
constexpr std::uint8_t kInterfaceDescriptorLength = 9;
constexpr std::uint8_t kInterfaceDescriptorType = 4;

std::uint16_t packetBytes(std::uint16_t wMaxPacketSize) {
    // On high-speed periodic endpoints bits 11 and 12 count extra transactions, which are no part
    // of the size: 0x1400 gives 1024.
    return static_cast<std::uint16_t>(wMaxPacketSize & 0x7FF);
}

}  // namespace

Pipes pipesOf(const InterfaceInfo& interface) {
    Pipes pipes;
    for (const usbscan::wire::EndpointDescriptor& e : interface.endpoints) {
        const bool in = (e.bEndpointAddress & kIn) != 0;
        const int type = e.bmAttributes & 3;
        // Zero also means "not found yet", so the first match stays: with bulk-in endpoints 0x81
        // and then 0x82, 0x81 is kept.
        if (type == kBulk && in && pipes.bulkIn == 0) {
            pipes.bulkIn = e.bEndpointAddress;
            pipes.bulkInPacket = packetBytes(e.wMaxPacketSize);
        } else if (type == kBulk && !in && pipes.bulkOut == 0) {
            pipes.bulkOut = e.bEndpointAddress;
        } else if (type == kInterrupt && in && pipes.interruptIn == 0) {
            pipes.interruptIn = e.bEndpointAddress;
            pipes.interruptPacket = packetBytes(e.wMaxPacketSize);
        }
    }
    return pipes;
}

std::optional<std::size_t> chooseInterface(const std::vector<InterfaceInfo>& interfaces) {
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        // An interrupt endpoint is not required, so interruptIn may be 0 in the interface chosen.
        const Pipes pipes = pipesOf(interfaces[i]);
        // A packet size of zero could carry nothing.
        if (pipes.bulkIn != 0 && pipes.bulkOut != 0 && pipes.bulkInPacket != 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> descriptorPayload(const InterfaceInfo& interface) {
    // The fifth byte counts the endpoint descriptors appended below, so both must come from the
    // same list; the last byte, 0, means no interface string.
    std::vector<std::uint8_t> bytes = {kInterfaceDescriptorLength,
                                       kInterfaceDescriptorType,
                                       interface.number,
                                       interface.alternate,
                                       static_cast<std::uint8_t>(interface.endpoints.size()),
                                       interface.interfaceClass,
                                       interface.subclass,
                                       interface.protocol,
                                       0};
    const auto endpoints = usbscan::wire::encodeDescriptors(interface.endpoints);
    bytes.insert(bytes.end(), endpoints.begin(), endpoints.end());
    return bytes;
}

}  // namespace usbbridge
