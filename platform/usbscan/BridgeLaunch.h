// How the USB still-image stand-in and the device bridge find each other.
//
// One bridge program serves one USB device (bus and address) to every
// process: it claims the device and listens on the socket bus under
// "usb-BBB-DDD" in the socket directory (SocketWire.h), holding the lock
// file "usb-BBB-DDD.lock" beside it for its whole life, so that two bridges
// for one device never run. The stand-in starts it on the first open, with
// the write end of a pipe as descriptor 3: the bridge writes one status byte
// there once it listens or has failed. Run by hand, the bridge exits with
// that status.
#pragma once

#include <cstdint>
#include <string>

#include "platform/usbscan/PortAddress.h"

namespace usbscan::bridge {

// The bridge program, installed beside the library that starts it.
inline constexpr const char* kProgramName = "qvusbbridge";
// The descriptor the starter hands over for the status byte.
inline constexpr int kStatusDescriptor = 3;

enum class Status : std::uint8_t {
    Ready = 0,          // listening; connect now
    NoDevice = 1,       // no USB device at that bus and address
    AccessDenied = 2,   // the device node may not be opened by this user
    InUse = 3,          // another program has claimed the interface
    AlreadyServed = 4,  // another bridge holds the device
    Unsuitable = 5,     // no interface with a bulk-in and a bulk-out endpoint
    Failed = 6,         // anything else: no USB support, no socket directory
    Usage = 7,          // bad command line
};

// "usb-001-004": the canonical name, whatever digits the port name used.
inline std::string socketName(std::uint8_t bus, std::uint8_t address) {
    return PortAddress::usb(bus, address).bridgeSocketName();
}

inline std::string lockName(std::uint8_t bus, std::uint8_t address) {
    return socketName(bus, address) + ".lock";
}

}  // namespace usbscan::bridge
