// What an emulated USB device looks like to the host: its device and
// configuration descriptors, built from a short description, or given
// byte for byte for devices that break the rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/usbscan/SocketWire.h"

namespace usbemu {

using Endpoint = usbscan::wire::EndpointDescriptor;

struct Interface {
    std::uint8_t number = 0;
    std::uint8_t interfaceClass = 0xFF;
    std::uint8_t subclass = 0;
    std::uint8_t protocol = 0;
    std::vector<Endpoint> endpoints;
};

struct DeviceShape {
    std::uint8_t bus = 1;
    std::uint8_t address = 2;
    std::vector<Interface> interfaces;
    // The interface the camera speaks on (index into interfaces): its
    // bulk-in and interrupt-in endpoints are the ones that answer.
    std::size_t camera = 0;
    // The configuration descriptor with everything below it; when set it
    // replaces the one built from interfaces (malformed devices).
    std::optional<std::vector<std::uint8_t>> rawConfiguration;
};

// A still camera: one interface (class 6) with bulk-out 0x01, bulk-in 0x82
// of packet bytes and interrupt-in 0x83 of 8 bytes.
DeviceShape cameraShape(std::uint16_t packet = 64);

// The 18-byte device descriptor followed by the configuration descriptor
// and all below it: what sysfs shows as "descriptors".
std::vector<std::uint8_t> descriptorBytes(const DeviceShape& shape);

// The configuration descriptor built from shape.interfaces.
std::vector<std::uint8_t> configurationBytes(const std::vector<Interface>& interfaces);

// The endpoint with that address, when one of the interfaces has it.
std::optional<Endpoint> findEndpoint(const DeviceShape& shape, std::uint8_t address);

}  // namespace usbemu
