// A USB camera for tests, emulated with umockdev: a device node and sysfs
// entry libusb finds as a real device, whose bulk and interrupt endpoints
// are answered by a camera simulator (the simulator's engine behind its
// socket bus). Processes started while it exists must run under umockdev's
// preload library (preloadForChildren), so a bridge they start reaches
// this device through libusb for real.
//
// One per process at a time: umockdev's test bed lives in the environment.
#pragma once

#include <umockdev.h>

#include <memory>
#include <mutex>
#include <string>

#include "tests/usbbridge/SimulatorLink.h"
#include "tests/usbbridge/UsbDescriptors.h"
#include "tests/usbbridge/UsbdevfsDevice.h"

namespace usbemu {

class EmulatedUsbCamera final : private UsbdevfsDevice::Firmware, private SimulatorLink::Receiver {
public:
    // Throws std::runtime_error when the test bed cannot be built or the
    // simulator cannot be reached.
    EmulatedUsbCamera(DeviceShape shape, const std::string& simulatorPort);
    // Every process using the device must have closed it.
    ~EmulatedUsbCamera() override;
    EmulatedUsbCamera(const EmulatedUsbCamera&) = delete;
    EmulatedUsbCamera& operator=(const EmulatedUsbCamera&) = delete;

    // "\\.\usb-BBB-DDD".
    std::string portName() const;
    const DeviceShape& shape() const { return shape_; }
    UsbdevfsDevice& device() { return *device_; }

    // The camera pulled out: transfers in flight fail, the node and sysfs
    // entry go, and the system announces the removal.
    void unplug();

    // Whether umockdev and its preload library can be used here; why not.
    static bool available(std::string& why);
    // Sets the environment so that processes started from now on load
    // umockdev's preload library (an instrumented program is told the
    // sanitizer need not come first).
    static void preloadForChildren();
    // A program that holds a test bed runs under the preload library itself
    // (a removal event is built from its view of sysfs): started without
    // it, it starts itself again with it (once). Returns when it runs so.
    static void restartUnderPreload(char** argv);

private:
    void bulkOut(const std::uint8_t* bytes, std::size_t size) override;
    void bulk(std::vector<std::uint8_t> transfer) override;
    void interrupt(std::vector<std::uint8_t> data) override;
    void lost() override;

    const DeviceShape shape_;
    UMockdevTestbed* testbed_;
    std::string sysPath_;
    std::string devNode_;
    int fifo_ = -1;
    std::unique_ptr<UsbdevfsDevice> device_;
    std::unique_ptr<SimulatorLink> link_;
    std::mutex unplugMutex_;
    bool unplugged_ = false;
};

}  // namespace usbemu
