/*
 * Settles on one camera for a run and puts it into words. chooseCamera() either takes the
 * simulator, has named() check a port that was given, or searches with findCameras() and accepts
 * the result only when it holds exactly one entry. Nothing is opened here: a named port is checked
 * for its form, and the choice carries the port on as text.
 */
#include "host/qvcam/camera/CameraChoice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/camera/CameraConnection.h"
#include "platform/usbscan/SocketWire.h"

namespace qvcam {

namespace {

constexpr char kSimulatorDescription[] = "camera simulator";
constexpr char kPortVariable[] = "QVCAM_PORT";

// Pads with zeros to four digits: 0x3c gives "003c". The longest text, "ffff", fits with its end
// mark.
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

// The choice for a port a person named, checked as --port checks it.
CameraChoice named(const std::string& port, const std::string& from) {
    std::string device;
    try {
        device = devicePortName(port);
    } catch (const ToolError& error) {
        std::string message = error.what();
        // devicePortName() words its errors for --port. The six characters of that prefix are
        // exchanged for the true source, so a bad variable is reported as "QVCAM_PORT: ...".
        if (message.rfind("--port", 0) == 0) {
            message.replace(0, 6, from);
        }
        throw usageError(message);
    }
    CameraChoice choice;
    choice.port = port;
    const auto address = usbscan::PortAddress::fromDeviceName(device);
    // Whatever does not parse as a USB address is described as a simulator. A USB address that
    // sysfs does not list is still accepted, under the plain words "USB device".
    if (address && address->kind() == usbscan::PortAddress::Kind::Usb) {
        const auto found =
            usbscan::findUsbDevice(usbscan::sysfsRoot(), address->bus(), address->device());
        choice.description = found ? describeFound(*found) : "USB device";
    } else {
        choice.description = kSimulatorDescription;
    }
    return choice;
}

std::string portList(const std::vector<usbscan::FoundPort>& found) {
    std::string text;
    for (const usbscan::FoundPort& port : found) {
        text += (text.empty() ? "" : ", ") + port.address.display();
    }
    return text;
}

}  // namespace

std::string CameraChoice::label() const {
    if (simulator) {
        return "the built-in simulator (--simulator)";
    }
    return port + " (" + description + ")";
}

std::vector<usbscan::FoundPort> findCameras(const std::string& socketDir,
                                            const std::string& sysfsRoot) {
    std::vector<usbscan::FoundPort> found = usbscan::listSimulators(socketDir);
    for (usbscan::FoundPort& port : usbscan::listUsbCameras(sysfsRoot)) {
        found.push_back(std::move(port));
    }
    return found;
}

std::string describeFound(const usbscan::FoundPort& port) {
    if (port.kind() == usbscan::FoundPort::Kind::Simulator) {
        return kSimulatorDescription;
    }
    if (!port.description.empty()) {
        return port.description;
    }
    // Both ids must be known: 0x12ab and 0x3c give "USB device 12ab:003c".
    if (port.vendor && port.product) {
        return "USB device " + hex4(*port.vendor) + ":" + hex4(*port.product);
    }
    return "USB device";
}

CameraChoice chooseCamera(const Options& options) {
    if (options.simulator) {
        CameraChoice choice;
        choice.simulator = true;
        choice.description = "sample camera simulator";
        return choice;
    }
    if (!options.port.empty()) {
        return named(options.port, "--port");
    }
    // An empty variable counts as unset, so the search below still runs.
    if (const char* port = std::getenv(kPortVariable); port != nullptr && *port != '\0') {
        return named(port, kPortVariable);
    }
    const std::string socketDir = usbscan::wire::socketDirectory();
    const std::string sysfs = usbscan::sysfsRoot();
    const std::vector<usbscan::FoundPort> found = findCameras(socketDir, sysfs);
    const std::string where =
        "simulators in " + socketDir + ", USB in " + usbscan::usbDevicesFolder(sysfs);
    if (found.empty()) {
        throw failure("no camera found (looked for " + where +
                      "); name one with --port or QVCAM_PORT, or use --simulator");
    }
    // Picking one of several could make a delete work on the wrong camera, so the run ends and
    // lists their ports to choose from.
    if (found.size() > 1) {
        throw failure(std::to_string(found.size()) + " cameras found (" + portList(found) +
                      "; looked for " + where + "); choose one with --port or QVCAM_PORT");
    }
    CameraChoice choice;
    choice.port = found.front().address.display();
    choice.description = describeFound(found.front());
    return choice;
}

void announceCamera(const CameraChoice& choice, bool quiet) {
    if (!quiet && ::isatty(STDERR_FILENO) == 1) {
        std::fprintf(stderr, "qvcam: camera %s\n", choice.label().c_str());
    }
}

}  // namespace qvcam
