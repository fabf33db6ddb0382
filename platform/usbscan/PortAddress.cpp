/*
 * Turns the spellings of a camera's port into one PortAddress value and back. Both parsers drop
 * their own prefix and leave the two numbers to usbPair, while a device name without the bridge's
 * form must pass wire::isValidSocketName to become a simulator's. The text written back is built
 * from the stored numbers, not from the text read, so input with other zero padding still ends in
 * one canonical name.
 */
#include "platform/usbscan/PortAddress.h"

#include <cstdio>

#include "platform/usbscan/SocketWire.h"

namespace usbscan {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    // An empty text is no number, so "usb::5" is refused instead of reading as bus 0.
    return !text.empty();
}

// Decimal digits worth at most 255, at most maxDigits of them (0: any number).
std::optional<std::uint8_t> parseByte(std::string_view digits, std::size_t maxDigits) {
    if (!allDigits(digits) || (maxDigits != 0 && digits.size() > maxDigits)) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value never passes 2559 (255 * 10 + 9) and cannot wrap,
        // however many leading zeros or digits come.
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

// "1-5" -> {1, 5}, split at the separator; nullopt unless both are numbers.
std::optional<PortAddress> usbPair(std::string_view text, char separator, std::size_t maxDigits) {
    // The first separator splits; a second one stays in the right half and fails the digit check,
    // as "5:2" does in "1:5:2".
    const auto split = text.find(separator);
    if (split == std::string_view::npos) {
        return std::nullopt;
    }
    const auto bus = parseByte(text.substr(0, split), maxDigits);
    const auto device = parseByte(text.substr(split + 1), maxDigits);
    if (!bus || !device) {
        return std::nullopt;
    }
    return PortAddress::usb(*bus, *device);
}

constexpr std::string_view kBridgePrefix = "usb-";
constexpr std::string_view kUsbSpellingPrefix = "usb:";

}  // namespace

PortAddress PortAddress::usb(std::uint8_t bus, std::uint8_t device) {
    PortAddress address;
    address.kind_ = Kind::Usb;
    address.bus_ = bus;
    address.device_ = device;
    return address;
}

PortAddress PortAddress::simulator(std::string socketName) {
    PortAddress address;
    address.socketName_ = std::move(socketName);
    return address;
}

bool PortAddress::looksLikeBridgeName(std::string_view name) {
    if (name.substr(0, kBridgePrefix.size()) != kBridgePrefix) {
        return false;
    }
    name.remove_prefix(kBridgePrefix.size());
    const auto dash = name.find('-');
    return dash != std::string_view::npos && allDigits(name.substr(0, dash)) &&
           allDigits(name.substr(dash + 1));
}

std::optional<PortAddress> PortAddress::fromDeviceName(std::string_view name) {
    name = wire::stripDevicePrefix(name);
    // The shape alone decides: "usb-300-001" ends here as nullopt, where falling through could
    // make it a simulator's socket name.
    if (looksLikeBridgeName(name)) {
        return usbPair(name.substr(kBridgePrefix.size()), '-', 3);
    }
    if (!wire::isValidSocketName(name)) {
        return std::nullopt;
    }
    return simulator(std::string(name));
}

std::optional<PortAddress> PortAddress::fromUsbSpelling(std::string_view text) {
    if (text.substr(0, kUsbSpellingPrefix.size()) != kUsbSpellingPrefix) {
        return std::nullopt;
    }
    return usbPair(text.substr(kUsbSpellingPrefix.size()), ':', 0);
}

std::string PortAddress::withDevicePrefix(std::string_view name) {
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
        return std::string(name);
    }
    return std::string(kDevicePrefix) + std::string(name);
}

std::string PortAddress::display() const {
    if (kind_ == Kind::Simulator) {
        return socketName_;
    }
    return std::string(kUsbSpellingPrefix) + std::to_string(bus_) + ":" + std::to_string(device_);
}

std::string PortAddress::deviceName() const {
    return std::string(kDevicePrefix) + (kind_ == Kind::Usb ? bridgeSocketName() : socketName_);
}

std::string PortAddress::bridgeSocketName() const {
    char name[16];
    // Padding to three digits gives usb:1:5 the name "usb-001-005". A byte has at most three
    // digits, so 11 characters and the terminator fit.
    std::snprintf(name, sizeof name, "usb-%03u-%03u", static_cast<unsigned>(bus_),
                  static_cast<unsigned>(device_));
    return name;
}

}  // namespace usbscan
