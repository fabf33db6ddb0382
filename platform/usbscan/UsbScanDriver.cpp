#include "platform/usbscan/UsbScanDriver.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/usbscan/BridgeStarter.h"
#include "platform/usbscan/PortAddress.h"
#include "platform/usbscan/SocketBackend.h"
#include "platform/usbscan/UsbScanDevice.h"
#include "platform/win32/errors.h"

namespace usbscan {
namespace {

// The cancel state of each device open in this process, shared by all its
// handles (a cancel is a request to the device, not to one handle).
std::shared_ptr<PipeCancellation> cancellationFor(const std::string& device) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<PipeCancellation>> devices;
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = devices.begin(); it != devices.end();) {
        it = it->second.expired() ? devices.erase(it) : std::next(it);
    }
    std::weak_ptr<PipeCancellation>& entry = devices[device];
    std::shared_ptr<PipeCancellation> cancellation = entry.lock();
    if (cancellation == nullptr) {
        cancellation = std::make_shared<PipeCancellation>();
        entry = cancellation;
    }
    return cancellation;
}

// A camera moves its data over bulk pipes; a device without one could
// only let every transfer time out.
bool hasBulkEndpoint(const std::vector<wire::EndpointDescriptor>& endpoints) {
    return std::any_of(endpoints.begin(), endpoints.end(),
                       [](const wire::EndpointDescriptor& e) { return (e.bmAttributes & 3) == 2; });
}

}  // namespace

std::shared_ptr<win32::FileObject> UsbScanDriver::open(const char* name, DWORD& error) {
    const auto port = name != nullptr ? PortAddress::fromDeviceName(name) : std::nullopt;
    if (!port) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::unique_ptr<UsbScanBackend> backend;
    std::string device;
    if (port->kind() == PortAddress::Kind::Usb) {
        backend = connectThroughBridge(port->bus(), port->device(), error);
        device = port->bridgeSocketName();
    } else {
        backend = SocketBackend::connect(port->socketName(), error);
        device = port->socketName();
    }
    if (backend == nullptr) {
        return nullptr;
    }
    if (!hasBulkEndpoint(backend->endpoints())) {
        error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return std::make_shared<UsbScanDevice>(std::move(backend), cancellationFor(device));
}

}  // namespace usbscan
