// The cameras a program can reach, found the way the stand-in opens them:
// simulators serving a socket in the socket directory (SocketWire.h), and
// USB devices, as the kernel lists them under sysfs, with an interface the
// driver can drive. Each kind has its own lister; both take their root as a
// parameter, so that a test can hand them a scratch folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/usbscan/PortAddress.h"

namespace usbscan {

struct FoundPort {
    using Kind = PortAddress::Kind;
    PortAddress address;
    Kind kind() const { return address.kind(); }
    std::optional<std::uint16_t> vendor;   // Usb: idVendor
    std::optional<std::uint16_t> product;  // Usb: idProduct
    std::string description;               // Usb: maker and product strings, when given

    bool operator==(const FoundPort&) const = default;
};

// Sockets in dir that a simulator answers on (a connection is accepted),
// sorted by name. Names of USB devices served by their bridge, stale sockets
// and anything that is no socket are left out.
std::vector<FoundPort> listSimulators(const std::string& dir);

// $QV_SYSFS_ROOT, else "/sys".
std::string sysfsRoot();
// Where listUsbCameras looks under root.
std::string usbDevicesFolder(const std::string& root);

// USB devices under root/bus/usb/devices whose active configuration has an
// interface (its default setting) with a bulk-in, a bulk-out and an
// interrupt-in endpoint, sorted by bus and address.
std::vector<FoundPort> listUsbCameras(const std::string& root);

// The USB device at bus and address, whatever its interfaces; nullopt when
// sysfs does not list it.
std::optional<FoundPort> findUsbDevice(const std::string& root, std::uint8_t bus,
                                       std::uint8_t device);

// True when bytes (a sysfs "descriptors" file: the device descriptor, then
// the configuration descriptors) hold, in the configuration whose value is
// configuration (the first one when nullopt), an interface whose default
// setting has a bulk-in, a bulk-out and an interrupt-in endpoint.
bool hasCameraInterface(const std::vector<std::uint8_t>& bytes,
                        std::optional<unsigned> configuration);

}  // namespace usbscan
