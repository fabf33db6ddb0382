// Reaches a real USB camera: through the device bridge serving it (see
// BridgeLaunch.h), started here when none runs yet, so the first program to
// open the camera needs no set-up and every later one shares the device.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/usbscan/SocketBackend.h"

namespace usbscan {

// A connection to the bridge of the device at bus/address, or nullptr with
// error set: ERROR_FILE_NOT_FOUND (no such device), ERROR_ACCESS_DENIED (the
// device or the socket directory may not be used, or another program holds
// the device), ERROR_GEN_FAILURE (a device the camera cannot use, a bridge
// that cannot start), ERROR_SEM_TIMEOUT (no bridge answered in time).
std::unique_ptr<SocketBackend> connectThroughBridge(std::uint8_t bus, std::uint8_t address,
                                                    DWORD& error);

}  // namespace usbscan
