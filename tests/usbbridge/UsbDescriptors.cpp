/*
 * Turns a DeviceShape into the descriptor bytes a host would read, and looks endpoints up in it.
 * The device descriptor is a fixed block; what follows is either the shape's raw configuration or
 * one built by walking the interfaces and encoding the endpoints of each.
 */
#include "tests/usbbridge/UsbDescriptors.h"

namespace usbemu {

DeviceShape cameraShape(std::uint16_t packet) {
    DeviceShape shape;
    shape.interfaces.push_back(
        {0,
         0x06,
         0x01,
         0x01,
         {{0x01, 0x02, packet, 0}, {0x82, 0x02, packet, 0}, {0x83, 0x03, 8, 16}}});
    return shape;
}

std::vector<std::uint8_t> configurationBytes(const std::vector<Interface>& interfaces) {
    std::vector<std::uint8_t> bytes = {9, 2, 0,    0, static_cast<std::uint8_t>(interfaces.size()),
                                       1, 0, 0x80, 50};
    for (const Interface& interface : interfaces) {
        const std::uint8_t header[] = {9,
                                       4,
                                       interface.number,
                                       0,
                                       static_cast<std::uint8_t>(interface.endpoints.size()),
                                       interface.interfaceClass,
                                       interface.subclass,
                                       interface.protocol,
                                       0};
        bytes.insert(bytes.end(), std::begin(header), std::end(header));
        const auto endpoints = usbscan::wire::encodeDescriptors(interface.endpoints);
        bytes.insert(bytes.end(), endpoints.begin(), endpoints.end());
    }
    // The total length, low byte first, is known only now that everything is appended. With 7-byte
    // endpoint descriptors the camera shape gives 9 + 9 + 3 * 7 = 39, so bytes 2 and 3 become 39
    // and 0.
    bytes[2] = static_cast<std::uint8_t>(bytes.size());
    bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
    return bytes;
}

std::vector<std::uint8_t> descriptorBytes(const DeviceShape& shape) {
    // USB 2.0, class from the interfaces, 64-byte control endpoint, a test
    // vendor and product, one configuration.
    std::vector<std::uint8_t> bytes = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0xFE,
                                       0xFF, 0x01, 0x00, 0x00, 0x01, 0, 0, 0,  1};
    // Raw bytes go out exactly as given, their length fields neither checked nor corrected, so a
    // malformed configuration reaches the host malformed.
    const auto configuration =
        shape.rawConfiguration ? *shape.rawConfiguration : configurationBytes(shape.interfaces);
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    return bytes;
}

// The direction bit is part of the address, so 0x02 and 0x82 are different endpoints. When two
// interfaces share an address, the first in order wins.
std::optional<Endpoint> findEndpoint(const DeviceShape& shape, std::uint8_t address) {
    for (const Interface& interface : shape.interfaces) {
        for (const Endpoint& endpoint : interface.endpoints) {
            if (endpoint.bEndpointAddress == address) {
                return endpoint;
            }
        }
    }
    return std::nullopt;
}

}  // namespace usbemu
