// Finding cameras: the USB devices of a sysfs tree built in a scratch folder,
// judged by their descriptors as the kernel hands them out, and the
// simulator sockets of a scratch bus folder, live, stale or no socket at all.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/usbscan/PortListing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using usbscan::FoundPort;

// Transfer types as the low two bits of an endpoint's attribute byte. Direction is not in them: it
// is the top bit of the address, so 0x81 is endpoint 1 in and 0x02 is endpoint 2 out.
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

// Only the length (18) and the type (1) are set. The vendor and product fields stay zero, because
// addDevice gives those numbers through text files of their own.
Bytes deviceDescriptor() {
    Bytes d(18, 0);
    d[0] = 18;
    d[1] = 1;
    return d;
}
// The value is what the active configuration is matched against. The total length in bytes 2 and 3
// stays zero, so a reader has to step by each descriptor's own length byte.
Bytes configuration(std::uint8_t value) {
    return {9, 2, 0, 0, 1, value, 0, 0x80, 50};
}
// The endpoint count (3) and the class bytes are the same for every interface built here, the
// hub's included, so the cases below differ by the endpoint descriptors that really follow.
Bytes interface(std::uint8_t number, std::uint8_t alternate) {
    return {9, 4, number, alternate, 3, 6, 1, 1, 0};
}
Bytes endpoint(std::uint8_t address, std::uint8_t type) {
    return {7, 5, address, type, 64, 0, 0};
}
// Lays the parts end to end, as USB does. Order carries meaning: an endpoint belongs to the
// interface before it, and an interface to the configuration before it.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}
// The three endpoints a camera speaks on.
Bytes cameraEndpoints() {
    return joined({endpoint(0x81, kBulk), endpoint(0x02, kBulk), endpoint(0x83, kInterrupt)});
}
// 57 bytes: 18 for the device, 9 for the configuration, 9 for the interface and three endpoints of
// 7.
Bytes camera() {
    return joined({deviceDescriptor(), configuration(1), interface(0, 0), cameraEndpoints()});
}

// All three endpoints must sit in one interface, at alternate setting 0, within the active
// configuration. Bytes that break off or cannot be walked count as no camera. The cut case leaves
// 54 of 57 bytes, so the last endpoint has 4 of its 7: its address and type are still there, yet
// it must not count. A zero length would hold a careless walk in place forever.
TEST(PortListing, AnInterfaceWithBulkInBulkOutAndInterruptInIsACamera) {
    // Kept as one object because the cut case needs begin and end of the same vector; two calls of
    // camera() would give iterators of different ones.
    const Bytes whole = camera();
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<unsigned> active;
        bool camera;
    } cases[] = {
        {"a camera", camera(), 1, true},
        {"no active configuration known: the first one", camera(), std::nullopt, true},
        {"no interrupt endpoint",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kBulk),
                 endpoint(0x02, kBulk)}),
         1, false},
        {"a hub: one interrupt endpoint",
         joined(
             {deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kInterrupt)}),
         1, false},
        {"two bulk-out endpoints, no bulk-in",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x01, kBulk),
                 endpoint(0x02, kBulk), endpoint(0x83, kInterrupt)}),
         1, false},
        {"an interrupt-out endpoint only",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kBulk),
                 endpoint(0x02, kBulk), endpoint(0x03, kInterrupt)}),
         1, false},
        {"the camera on the second interface",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x85, kInterrupt),
                 interface(1, 0), cameraEndpoints()}),
         1, true},
        {"the endpoints split over two interfaces",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kBulk),
                 endpoint(0x02, kBulk), interface(1, 0), endpoint(0x83, kInterrupt)}),
         1, false},
        {"the endpoints only in an alternate setting",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), interface(0, 1),
                 cameraEndpoints()}),
         1, false},
        {"the camera in a configuration that is not active",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kInterrupt),
                 configuration(2), interface(0, 0), cameraEndpoints()}),
         1, false},
        {"the camera in the active second configuration",
         joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kInterrupt),
                 configuration(2), interface(0, 0), cameraEndpoints()}),
         2, true},
        {"the last endpoint cut short", Bytes(whole.begin(), whole.end() - 3), 1, false},
        {"a zero length in the middle",
         joined({deviceDescriptor(), configuration(1), Bytes{0, 4}, interface(0, 0),
                 cameraEndpoints()}),
         1, false},
        {"nothing at all", Bytes{}, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usbscan::hasCameraInterface(c.bytes, c.active), c.camera) << c.what;
    }
}

// Each test gets a scratch folder with an empty device tree and an empty bus folder. Their paths
// are handed to the functions under test, so what is plugged into the machine does not matter.
class PortListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvports-test-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
        // The path is also short enough for socket names below it to fit in sun_path.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(devices());
        fs::create_directories(bus());
    }
    void TearDown() override {
        for (const int fd : listeners_) {
            ::close(fd);
        }
        fs::remove_all(dir_);
    }

    fs::path sysfs() const { return dir_ / "sys"; }
    fs::path devices() const { return sysfs() / "bus" / "usb" / "devices"; }
    fs::path bus() const { return dir_ / "bus"; }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before anything reads it.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A device folder as sysfs shows it (a link in the real tree; a folder
    // will do for a reader).
    void addDevice(const std::string& name, unsigned bus, unsigned address, const Bytes& bytes,
                   const std::string& maker = "", const std::string& model = "") {
        const fs::path folder = devices() / name;
        fs::create_directories(folder);
        write(folder / "busnum", std::to_string(bus) + "\n");
        write(folder / "devnum", std::to_string(address) + "\n");
        write(folder / "idVendor", "04b0\n");
        write(folder / "idProduct", "0a1f\n");
        write(folder / "bConfigurationValue", "1\n");
        // Built from iterators, so the zero bytes inside the descriptors are kept; a C string
        // would end at the first one.
        write(folder / "descriptors", std::string(bytes.begin(), bytes.end()));
        // An empty maker or model leaves the file out instead of writing an empty one, so a reader
        // also meets devices without these names.
        if (!maker.empty()) {
            write(folder / "manufacturer", maker + "\n");
        }
        if (!model.empty()) {
            write(folder / "product", model + "\n");
        }
    }

    // A socket bound at bus()/name; listening unless stale (then the
    // listener is gone and only the file is left).
    void addSocket(const std::string& name, bool stale) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (bus() / name).string();
        // One byte less than the array is copied; with the zeroed struct, that leaves the path
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Listening is enough for a client's connect to succeed: the kernel queues it, and nobody
        // here has to accept.
        ASSERT_EQ(::listen(fd, 4), 0);
        if (stale) {
            ::close(fd);
        } else {
            // Kept open until TearDown, since closing it would make this socket as dead as a stale
            // one.
            listeners_.push_back(fd);
        }
    }

    fs::path dir_;
    std::vector<int> listeners_;
};

// The devices are added out of order, bus 2 first, and the list must still start with bus 1. The
// hub and the stick drop out for lack of the needed endpoints.
TEST_F(PortListingTest, UsbCamerasAreTheDevicesWithACameraInterfaceInBusOrder) {
    addDevice("2-1", 2, 3, camera(), "Acme", "Zoom 3");
    addDevice("1-4", 1, 17, camera(), "", "");
    addDevice(
        "usb1", 1, 1,
        joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kInterrupt)}),
        "Linux", "root hub");
    addDevice("1-2", 1, 9,
              joined({deviceDescriptor(), configuration(1), interface(0, 0), endpoint(0x81, kBulk),
                      endpoint(0x02, kBulk)}),
              "Acme", "Stick");
    // An interface's folder has no bus number: not a device.
    fs::create_directories(devices() / "2-1:1.0");
    // A full camera's descriptors, so that only the lack of a bus number can keep this folder off
    // the list.
    const Bytes bytes = camera();
    write(devices() / "2-1:1.0" / "descriptors", std::string(bytes.begin(), bytes.end()));

    const std::vector<FoundPort> found = usbscan::listUsbCameras(sysfs().string());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].address.display(), "usb:1:17");
    EXPECT_EQ(found[0].description, "");
    EXPECT_EQ(found[1].address.display(), "usb:2:3");
    EXPECT_EQ(found[1].kind(), FoundPort::Kind::Usb);
    EXPECT_EQ(found[1].address.bus(), 2);
    EXPECT_EQ(found[1].address.device(), 3);
    // The id files hold hexadecimal digits without a prefix: "04b0" has to come back as 0x04b0.
    EXPECT_EQ(found[1].vendor, 0x04b0);
    EXPECT_EQ(found[1].product, 0x0a1f);
    EXPECT_EQ(found[1].description, "Acme Zoom 3");

    // Any device by its address, camera or not.
    const auto stick = usbscan::findUsbDevice(sysfs().string(), 1, 9);
    ASSERT_TRUE(stick.has_value());
    EXPECT_EQ(stick->description, "Acme Stick");
    EXPECT_FALSE(usbscan::findUsbDevice(sysfs().string(), 1, 10).has_value());
    // No sysfs at all: nothing, and no failure.
    EXPECT_TRUE(usbscan::listUsbCameras((dir_ / "none").string()).empty());
}

// The bridge's socket and the hidden one are listening too, so they must be left out by name, not
// for want of an answer.
TEST_F(PortListingTest, SimulatorsAreTheSocketsThatAnswer) {
    addSocket("qvsim-b-1", false);
    addSocket("camA", false);
    addSocket("qvsim-dead-1", true);  // its simulator died
    addSocket("usb-001-005", false);  // a USB camera's bridge: listed from sysfs
    write(bus() / "usb-001-005.lock", "");
    write(bus() / "plain-file", "not a socket");
    addSocket(".hidden", false);

    const std::vector<FoundPort> found = usbscan::listSimulators(bus().string());
    std::vector<std::string> names;
    for (const FoundPort& port : found) {
        names.push_back(port.address.display());
        EXPECT_EQ(port.kind(), FoundPort::Kind::Simulator);
        EXPECT_FALSE(port.vendor.has_value());
    }
    // camA was made second but comes first: the result is in name order, whatever order the folder
    // yields its entries in.
    EXPECT_EQ(names, (std::vector<std::string>{"camA", "qvsim-b-1"}));
    EXPECT_TRUE(usbscan::listSimulators((dir_ / "none").string()).empty());
}

}  // namespace
