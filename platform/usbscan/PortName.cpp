/*
 * Sorts a device name into a USB address or a simulator socket name. The prefix goes first, then
 * the "usb-" shape is tested before the socket rule, because "usb-1-5" would pass as a plain file
 * name too.
 */
#include "platform/usbscan/PortName.h"

#include "platform/usbscan/SocketWire.h"

namespace usbscan {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "123" -> 123; nullopt unless 1 to 3 digits worth at most 255.
std::optional<std::uint8_t> parseByte(std::string_view digits) {
    // Three digits make at most 999, so the sum cannot overflow. Characters are not checked here:
    // the caller must have found them to be digits.
    if (digits.empty() || digits.size() > 3) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// "usb-" digits "-" digits, whatever the number of digits.
bool looksLikeUsbName(std::string_view name) {
    constexpr std::string_view prefix = "usb-";
    if (name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i != dash && !isDigit(name[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PortName> parsePortName(std::string_view name) {
    name = wire::stripDevicePrefix(name);
    if (looksLikeUsbName(name)) {
        const std::string_view numbers = name.substr(4);
        const auto dash = numbers.find('-');
        const auto bus = parseByte(numbers.substr(0, dash));
        const auto device = parseByte(numbers.substr(dash + 1));
        // "usb-300-1" has the USB shape but 300 does not fit a byte, so it is refused here and
        // never tried as a socket name.
        if (!bus || !device) {
            return std::nullopt;
        }
        return PortName{PortName::Kind::Usb, {}, *bus, *device};
    }
    if (!wire::isValidSocketName(name)) {
        return std::nullopt;
    }
    return PortName{PortName::Kind::Socket, std::string(name), 0, 0};
}

}  // namespace usbscan
