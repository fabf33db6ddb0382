// A camera's port, in each of the ways it is written:
//   usb:1:5            as a person types it and `qvcam ports` shows it
//   \\.\usb-001-005    the device name the driver opens (CreateFileA)
//   usb-001-005        the socket of the USB bridge that serves the device
//   qvsim-1a-2         a simulator's socket, also as \\.\qvsim-1a-2
// Every spelling is read and written here, nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace usbscan {

class PortAddress {
public:
    enum class Kind { Simulator, Usb };

    // The most a device name may hold: the driver keeps port names of up to
    // this many bytes in its table of cameras in use.
    static constexpr std::size_t kMaxDeviceNameBytes = 19;
    static constexpr std::string_view kDevicePrefix = "\\\\.\\";

    static PortAddress usb(std::uint8_t bus, std::uint8_t device);
    static PortAddress simulator(std::string socketName);

    // A device name, "\\.\" optional: "usb-BBB-DDD" (decimal, at most three
    // digits and 255 each) names a USB device; any other name a simulator's
    // socket and must then be a plain file name
    // ([A-Za-z0-9_-][A-Za-z0-9._-]*). nullopt for a name that is neither.
    static std::optional<PortAddress> fromDeviceName(std::string_view name);
    // "usb:BUS:DEV", decimal numbers up to 255; nullopt for anything else.
    static std::optional<PortAddress> fromUsbSpelling(std::string_view text);
    // "usb-" digits "-" digits, whatever their number: a name the bridge
    // serves or would serve, never a simulator's.
    static bool looksLikeBridgeName(std::string_view name);
    // name with "\\.\" before it, unless it has it.
    static std::string withDevicePrefix(std::string_view name);

    Kind kind() const { return kind_; }
    std::uint8_t bus() const { return bus_; }        // Usb
    std::uint8_t device() const { return device_; }  // Usb
    // Simulator: the file name in the socket directory.
    const std::string& socketName() const { return socketName_; }

    // "usb:1:5", or the simulator's socket name.
    std::string display() const;
    // "\\.\usb-001-005" or "\\.\qvsim-1a-2".
    std::string deviceName() const;
    // Usb: "usb-001-005", the canonical name whatever digits were given.
    std::string bridgeSocketName() const;

    bool operator==(const PortAddress&) const = default;

private:
    Kind kind_ = Kind::Simulator;
    std::string socketName_;
    std::uint8_t bus_ = 0;
    std::uint8_t device_ = 0;
};

}  // namespace usbscan
