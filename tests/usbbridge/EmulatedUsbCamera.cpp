#include "tests/usbbridge/EmulatedUsbCamera.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifndef QV_UMOCKDEV_PRELOAD
#define QV_UMOCKDEV_PRELOAD "libumockdev-preload.so.0"
#endif

namespace usbemu {
namespace {

std::string threeDigits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", value);
    return text;
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// umockdev's record of a device: a USB device node whose contents we
// replace, its udev properties and the sysfs attributes libusb reads.
std::string deviceRecord(const DeviceShape& shape, const std::string& sysName) {
    const std::string bus = threeDigits(shape.bus);
    const std::string address = threeDigits(shape.address);
    const std::string node = "bus/usb/" + bus + "/" + address;
    const unsigned minor = (shape.bus - 1u) * 128u + shape.address - 1u;
    // Attribute values end in a newline, as the kernel's do ("\n" escaped).
    std::string record = "P: /devices/" + sysName + "\n";
    record += "N: " + node + "=00\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += "E: DEVNAME=/dev/" + node + "\nE: BUSNUM=" + bus + "\nE: DEVNUM=" + address + "\n";
    record += "A: busnum=" + std::to_string(shape.bus) + "\\n\n";
    record += "A: devnum=" + std::to_string(shape.address) + "\\n\n";
    record += "A: dev=189:" + std::to_string(minor) + "\\n\n";
    record += "A: speed=480\\n\nA: bConfigurationValue=1\\n\n";
    record += "H: descriptors=" + hexOf(descriptorBytes(shape)) + "\n";
    return record;
}

}  // namespace

bool EmulatedUsbCamera::available(std::string& why) {
    if (::access(QV_UMOCKDEV_PRELOAD, R_OK) != 0 && QV_UMOCKDEV_PRELOAD[0] == '/') {
        why = std::string("umockdev's preload library ") + QV_UMOCKDEV_PRELOAD + " is missing";
        return false;
    }
    return true;
}

EmulatedUsbCamera::EmulatedUsbCamera(DeviceShape shape, const std::string& simulatorPort)
    : shape_(std::move(shape)), testbed_(umockdev_testbed_new()) {
    const std::string sysName = std::to_string(shape_.bus) + "-" + std::to_string(shape_.address);
    sysPath_ = "/sys/devices/" + sysName;
    devNode_ = "/dev/bus/usb/" + threeDigits(shape_.bus) + "/" + threeDigits(shape_.address);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, deviceRecord(shape_, sysName).c_str(),
                                          &error)) {
        const std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        g_object_unref(testbed_);
        throw std::runtime_error("umockdev cannot add the device: " + message);
    }
    // The node becomes a FIFO whose readiness the device drives (see
    // UsbdevfsDevice.h), full to begin with: nothing to reap yet.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string nodePath = std::string(root) + devNode_;
    g_free(root);
    ::unlink(nodePath.c_str());
    if (::mkfifo(nodePath.c_str(), 0600) != 0 ||
        (fifo_ = ::open(nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
        g_object_unref(testbed_);
        throw std::runtime_error("cannot make the device node " + nodePath);
    }
    const std::uint8_t chunk[4096] = {};
    while (::write(fifo_, chunk, sizeof chunk) == static_cast<ssize_t>(sizeof chunk)) {
    }
    device_ = std::make_unique<UsbdevfsDevice>(shape_, static_cast<Firmware&>(*this), fifo_);
    if (!umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), device_->handler(), &error)) {
        const std::string message = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        device_.reset();
        ::close(fifo_);
        g_object_unref(testbed_);
        throw std::runtime_error("umockdev cannot emulate the node: " + message);
    }
    try {
        link_ = std::make_unique<SimulatorLink>(simulatorPort, static_cast<Receiver&>(*this));
    } catch (...) {
        umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
        device_.reset();
        ::close(fifo_);
        g_object_unref(testbed_);
        throw;
    }
}

void EmulatedUsbCamera::preloadForChildren() {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, QV_UMOCKDEV_PRELOAD) == nullptr) {
        ::setenv("LD_PRELOAD",
                 (std::string(QV_UMOCKDEV_PRELOAD) +
                  (preload != nullptr ? std::string(" ") + preload : ""))
                     .c_str(),
                 1);
    }
    // The preload library comes before the sanitizer's runtime, which is
    // harmless here.
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options == nullptr || std::strstr(options, "verify_asan_link_order") == nullptr) {
        ::setenv("ASAN_OPTIONS",
                 ((options != nullptr ? std::string(options) + ":" : std::string()) +
                  "verify_asan_link_order=0")
                     .c_str(),
                 1);
    }
}

void EmulatedUsbCamera::restartUnderPreload(char** argv) {
    if (umockdev_in_mock_environment() || std::getenv("QV_UMOCKDEV_RESTARTED") != nullptr) {
        return;
    }
    preloadForChildren();
    ::setenv("QV_UMOCKDEV_RESTARTED", "1", 1);  // never loop
    ::execv("/proc/self/exe", argv);
    std::perror("cannot start again under umockdev's preload library");
}

EmulatedUsbCamera::~EmulatedUsbCamera() {
    // The test bed's worker calls bulkOut until the node is detached; the
    // link's thread feeds the device until the link is gone.
    umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
    link_.reset();
    device_.reset();
    ::close(fifo_);
    g_object_unref(testbed_);
    ::unsetenv("UMOCKDEV_DIR");
}

std::string EmulatedUsbCamera::portName() const {
    return "\\\\.\\usb-" + threeDigits(shape_.bus) + "-" + threeDigits(shape_.address);
}

void EmulatedUsbCamera::unplug() {
    std::lock_guard<std::mutex> guard(unplugMutex_);
    if (unplugged_) {
        return;
    }
    unplugged_ = true;
    // The removal event goes out while its listeners still live: a bridge
    // leaving on its failed transfers could close its event socket between
    // the test bed's connect and send, which the test bed treats as fatal.
    umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
    device_->disconnect();
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
}

void EmulatedUsbCamera::bulkOut(const std::uint8_t* bytes, std::size_t size) {
    link_->send(bytes, size);
}

void EmulatedUsbCamera::bulk(std::vector<std::uint8_t> transfer) {
    device_->bulkIn(std::move(transfer));
}

void EmulatedUsbCamera::interrupt(std::vector<std::uint8_t> data) {
    device_->interrupt(std::move(data));
}

void EmulatedUsbCamera::lost() {
    // The simulator dropped the line: the camera is gone, as when pulled out.
    unplug();
}

}  // namespace usbemu
