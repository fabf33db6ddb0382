// What a device name given to CreateFileA selects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace usbscan {

struct PortName {
    enum class Kind { Socket, Usb };
    Kind kind = Kind::Socket;
    std::string socketName;   // Socket: the file name in the socket directory
    std::uint8_t bus = 0;     // Usb: bus number
    std::uint8_t device = 0;  // Usb: device address

    bool operator==(const PortName&) const = default;
};

// A leading "\\.\" is dropped. "usb-BBB-DDD" (decimal, at most three digits
// and 255 each) names a USB device; any other name a simulator socket and
// must then be a plain file name ([A-Za-z0-9_-][A-Za-z0-9._-]*). nullopt for a
// name that is neither.
std::optional<PortName> parsePortName(std::string_view name);

}  // namespace usbscan
