/*
 * Finds reachable cameras by two separate routes that both end in FoundPort values. Simulators are
 * found by connecting to each candidate socket in a directory. USB devices are found by reading
 * the small text files in each sysfs device folder, then walking the raw descriptors for an
 * interface with the needed endpoints. A folder or file that cannot be read makes its entry drop
 * out or leaves a field unset; no error is reported to the caller. Nothing is kept between calls,
 * so each one looks afresh.
 */
#include "platform/usbscan/PortListing.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/usbscan/SocketWire.h"

namespace usbscan {

namespace {

constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// A directory that cannot be opened gives an empty list. Names starting with a dot are left out,
// which covers "." and "..", and the rest are sorted because readdir promises no order.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    const DirHandle handle(::opendir(dir.c_str()));
    if (!handle) {
        return names;
    }
    while (const dirent* entry = ::readdir(handle.get())) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True when something accepts a connection on the socket at path.
bool answers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The connection is only a probe: no byte is sent or read, and it is closed at once.
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The file's first line without its line end; nullopt when it cannot be read.
std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// Reads a whole line as one number. A missing file, an empty line, trailing characters or a value
// above limit all give nullopt; strtoul answers overflow with ULONG_MAX, which is above the limits
// used here.
std::optional<unsigned long> number(const std::string& path, int base, unsigned long limit) {
    const auto text = firstLine(path);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text->c_str(), &end, base);
    if (*end != '\0' || value > limit) {
        return std::nullopt;
    }
    return value;
}

// An unreadable file gives no bytes, which hasCameraInterface answers with false.
std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A device's folder as sysfs gives it: nullopt for interfaces and anything
// without a bus number and an address.
std::optional<FoundPort> deviceIn(const std::string& folder) {
    const auto bus = number(folder + "/busnum", 10, 255);
    const auto device = number(folder + "/devnum", 10, 255);
    if (!bus || !device) {
        return std::nullopt;
    }
    FoundPort port;
    port.address =
        PortAddress::usb(static_cast<std::uint8_t>(*bus), static_cast<std::uint8_t>(*device));
    // The ids are hexadecimal text, so "00ff" is 255. Unlike the bus and address, a missing id
    // does not rule the device out.
    if (const auto vendor = number(folder + "/idVendor", 16, 0xFFFF)) {
        port.vendor = static_cast<std::uint16_t>(*vendor);
    }
    if (const auto product = number(folder + "/idProduct", 16, 0xFFFF)) {
        port.product = static_cast<std::uint16_t>(*product);
    }
    const std::string maker = firstLine(folder + "/manufacturer").value_or("");
    const std::string model = firstLine(folder + "/product").value_or("");
    // With only one of the two strings there is no space to put between them, and the sum is just
    // that string.
    port.description = maker.empty() || model.empty() ? maker + model : maker + " " + model;
    return port;
}

}  // namespace

std::vector<FoundPort> listSimulators(const std::string& dir) {
    std::vector<FoundPort> found;
    for (const std::string& name : entriesOf(dir)) {
        if (!wire::isValidSocketName(name) || PortAddress::looksLikeBridgeName(name)) {
            continue;  // no port name, or a USB device's bridge
        }
        const std::string path = dir + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a socket is left out. The type is
        // checked first, so that only sockets are connected to.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || !answers(path)) {
            continue;
        }
        FoundPort port;
        port.address = PortAddress::simulator(name);
        found.push_back(std::move(port));
    }
    return found;
}

std::string sysfsRoot() {
    // A variable set to the empty string counts as unset.
    if (const char* root = std::getenv("QV_SYSFS_ROOT"); root != nullptr && *root != '\0') {
        return root;
    }
    return "/sys";
}

std::string usbDevicesFolder(const std::string& root) {
    return root + "/bus/usb/devices";
}

bool hasCameraInterface(const std::vector<std::uint8_t>& bytes,
                        std::optional<unsigned> configuration) {
    bool inChosen = false;
    bool chosenSeen = false;
    bool inDefaultSetting = false;
    bool bulkIn = false;
    bool bulkOut = false;
    bool interruptIn = false;
    // Endpoint descriptors follow their interface, so an interface can be judged only once the
    // next interface or configuration begins, or the bytes end.
    const auto complete = [&] { return inDefaultSetting && bulkIn && bulkOut && interruptIn; };
    for (std::size_t offset = 0; offset + 1 < bytes.size();) {
        const std::size_t length = bytes[offset];
        // A length of 0 would keep the loop on the same spot, and one past the end would let the
        // reads below leave the buffer.
        if (length < 2 || length > bytes.size() - offset) {
            return false;  // a damaged sequence: nothing after it can be trusted
        }
        const std::uint8_t* d = bytes.data() + offset;
        if (d[1] == kConfigurationType && length >= 6) {
            if (complete()) {
                return true;
            }
            // At most one configuration is chosen: the first whose value (d[5]) matches, or simply
            // the first when none was asked for. Interfaces and endpoints of the others are passed
            // over.
            inChosen = !chosenSeen && (!configuration || d[5] == *configuration);
            chosenSeen = chosenSeen || inChosen;
            inDefaultSetting = false;
        } else if (d[1] == kInterfaceType && length >= 4 && inChosen) {
            if (complete()) {
                return true;
            }
            // d[3] is the alternate setting, and 0 is the default one. The flags start again with
            // each interface, so endpoints of two interfaces never add up to one camera.
            inDefaultSetting = d[3] == 0;
            bulkIn = bulkOut = interruptIn = false;
        } else if (d[1] == kEndpointType && length >= 7 && inChosen && inDefaultSetting) {
            // Bit 7 of the address is the direction and the low two bits of the attributes the
            // type: address 0x81 with attributes 2 sets bulkIn, and 0x02 with 2 sets bulkOut.
            const bool in = (d[2] & 0x80) != 0;
            const unsigned type = d[3] & 0x03;
            bulkIn = bulkIn || (type == 2 && in);
            bulkOut = bulkOut || (type == 2 && !in);
            interruptIn = interruptIn || (type == 3 && in);
        }
        offset += length;
    }
    // The last interface has no successor to trigger the check, so it is judged here.
    return complete();
}

std::vector<FoundPort> listUsbCameras(const std::string& root) {
    const std::string folder = usbDevicesFolder(root);
    std::vector<FoundPort> found;
    for (const std::string& name : entriesOf(folder)) {
        const std::string path = folder + "/" + name;
        auto port = deviceIn(path);
        if (!port) {
            continue;
        }
        // Stays empty when the value cannot be read as a number; the first configuration is then
        // examined.
        std::optional<unsigned> configuration;
        if (const auto value = number(path + "/bConfigurationValue", 10, 255)) {
            configuration = static_cast<unsigned>(*value);
        }
        if (hasCameraInterface(bytesOf(path + "/descriptors"), configuration)) {
            found.push_back(std::move(*port));
        }
    }
    // entriesOf sorted the folder names as text, where "1-10" comes before "1-2", so the order by
    // number has to be made here.
    std::sort(found.begin(), found.end(), [](const FoundPort& a, const FoundPort& b) {
        return a.address.bus() != b.address.bus() ? a.address.bus() < b.address.bus()
                                                  : a.address.device() < b.address.device();
    });
    return found;
}

std::optional<FoundPort> findUsbDevice(const std::string& root, std::uint8_t bus,
                                       std::uint8_t device) {
    const std::string folder = usbDevicesFolder(root);
    for (const std::string& name : entriesOf(folder)) {
        auto port = deviceIn(folder + "/" + name);
        // Compares whole addresses after reading each folder's numbers, since the folder's name is
        // not used to tell the address. The descriptors are not read, so a device that is no
        // camera is found too.
        if (port && port->address == PortAddress::usb(bus, device)) {
            return port;
        }
    }
    return std::nullopt;
}

}  // namespace usbscan
