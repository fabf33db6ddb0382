/*
 * Turns a bus number and address into an open handle with one interface claimed. The interface is
 * chosen from a copy of the descriptors before the device is opened, so an unsuitable device is
 * turned down without opening it. Failing steps in open give back what is held so far and set
 * status; on success the handle passes to the ClaimedDevice, which releases it at the end.
 */
#include "platform/usbbridge/ClaimedDevice.h"

#include <vector>

#include "platform/trace/Trace.h"

namespace usbbridge {

using usbscan::bridge::Status;

namespace {

// The default setting of every interface of the active configuration;
// nullopt when there is none (an unconfigured device, descriptors libusb
// could not parse).
std::optional<std::vector<InterfaceInfo>> interfacesOf(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) {
        return std::nullopt;
    }
    // Everything needed is copied out, because freeing config below also frees the settings and
    // endpoints it points to.
    std::vector<InterfaceInfo> interfaces;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1) {
            // After a skipped entry, positions in the result no longer match those in the
            // configuration. If entry 0 has no setting, position 0 holds the next interface, so
            // later code must claim by number and not by position.
            continue;
        }
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        InterfaceInfo info;
        info.number = setting.bInterfaceNumber;
        info.alternate = setting.bAlternateSetting;
        info.interfaceClass = setting.bInterfaceClass;
        info.subclass = setting.bInterfaceSubClass;
        info.protocol = setting.bInterfaceProtocol;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            info.endpoints.push_back({endpoint.bEndpointAddress, endpoint.bmAttributes,
                                      endpoint.wMaxPacketSize, endpoint.bInterval});
        }
        interfaces.push_back(std::move(info));
    }
    libusb_free_config_descriptor(config);
    return interfaces;
}

// libusb reports NOT_FOUND when the interface to claim does not exist, which callers see as
// NoDevice, the same as a device that has been unplugged.
Status statusFor(int error) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return Status::AccessDenied;
        case LIBUSB_ERROR_BUSY:
            return Status::InUse;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return Status::NoDevice;
        default:
            return Status::Failed;
    }
}

}  // namespace

std::unique_ptr<ClaimedDevice> ClaimedDevice::open(libusb_context* context, std::uint8_t bus,
                                                   std::uint8_t address, Status& status) {
    TRACE_SCOPE("ClaimedDevice", "open");
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        status = Status::Failed;
        return nullptr;
    }
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count && found == nullptr; ++i) {
        if (libusb_get_bus_number(list[i]) == bus &&
            libusb_get_device_address(list[i]) == address) {
            // Takes a reference of its own, since freeing the list below drops the one the list
            // holds and found could otherwise dangle. Each path after this has to give it back.
            found = libusb_ref_device(list[i]);
        }
    }
    libusb_free_device_list(list, 1);
    if (found == nullptr) {
        status = Status::NoDevice;
        return nullptr;
    }
    const auto interfaces = interfacesOf(found);
    // No readable configuration and no matching interface both leave chosen empty and end as
    // Unsuitable.
    const auto chosen = interfaces ? chooseInterface(*interfaces) : std::nullopt;
    if (!chosen) {
        TRACE("no interface with a bulk-in and a bulk-out endpoint");
        libusb_unref_device(found);
        status = Status::Unsuitable;
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(found, &handle);
    libusb_unref_device(found);  // the handle keeps its device
    if (opened != 0) {
        TRACE("libusb_open: %s", libusb_error_name(opened));
        status = statusFor(opened);
        return nullptr;
    }
    const InterfaceInfo& interface = (*interfaces)[*chosen];
    // Where the platform has kernel drivers on interfaces, one on the
    // camera's is set aside while the bridge holds it.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    // The claim is what detaches a kernel driver, so the setting above has to come first. Its
    // result is not checked: platforms without that support report an error, and the claim decides
    // whether the device can be served.
    if (const int claimed = libusb_claim_interface(handle, interface.number); claimed != 0) {
        TRACE("libusb_claim_interface %u: %s", interface.number, libusb_error_name(claimed));
        libusb_close(handle);
        status = statusFor(claimed);
        return nullptr;
    }
    TRACE("serving interface %u of %03u-%03u", interface.number, bus, address);
    status = Status::Ready;
    return std::unique_ptr<ClaimedDevice>(new ClaimedDevice(handle, interface));
}

// Released before the close, while the handle is still valid. With automatic detaching on, the
// release is also when libusb gives the interface back to the kernel driver.
ClaimedDevice::~ClaimedDevice() {
    libusb_release_interface(handle_, interface_.number);
    libusb_close(handle_);
}

}  // namespace usbbridge
