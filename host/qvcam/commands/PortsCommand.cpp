/*
 * Lists the ports where a camera was found, without a connection to any of them. One search gives
 * the ports, and each goes out as a JSON object or a table row with its address, kind, USB ids and
 * description. Finding none is not an error: the exit code is kExitOk on each path.
 */
#include <cstdio>

#include "host/qvcam/camera/CameraChoice.h"
#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/commands/SharedOptions.h"
#include "host/qvcam/formats/JsonWriter.h"
#include "platform/usbscan/SocketWire.h"

namespace qvcam {

namespace {

std::string hex4(std::uint16_t value) {
    // Four hex digits hold any 16-bit value, so the text and its end fit in 8 bytes; 0x7b becomes
    // "007b", with the zeros kept.
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

const char* kindName(const usbscan::FoundPort& port) {
    return port.kind() == usbscan::FoundPort::Kind::Usb ? "usb" : "simulator";
}

}  // namespace

int runPorts(const Options& options) {
    const std::string socketDir = usbscan::wire::socketDirectory();
    const std::string sysfs = usbscan::sysfsRoot();
    const std::vector<usbscan::FoundPort> found = findCameras(socketDir, sysfs);
    if (options.json) {
        JsonWriter json;
        json.beginObject();
        json.beginArray("ports");
        for (const usbscan::FoundPort& port : found) {
            json.beginObject();
            json.value("port", port.address.display());
            json.value("kind", std::string(kindName(port)));
            // Vendor and product are tested apart, so one that is known is still given when the
            // other is null. The table below shows an id only when it has both.
            if (port.vendor) {
                json.value("vendor", hex4(*port.vendor));
            } else {
                json.null("vendor");
            }
            if (port.product) {
                json.value("product", hex4(*port.product));
            } else {
                json.null("product");
            }
            json.value("description", describeFound(port));
            json.endObject();
        }
        json.endArray();
        json.endObject();
        std::fputs(json.text().c_str(), stdout);
        return kExitOk;
    }
    if (found.empty()) {
        // Told on stderr, so stdout stays empty for a script reading the table. JSON returned
        // earlier, with an empty ports array in this case.
        std::fprintf(stderr, "qvcam: no camera found (looked for simulators in %s, USB in %s)\n",
                     socketDir.c_str(), usbscan::usbDevicesFolder(sysfs).c_str());
        return kExitOk;
    }
    std::printf("%-16s %-10s %-10s %s\n", "PORT", "KIND", "ID", "CAMERA");
    for (const usbscan::FoundPort& port : found) {
        // Both are tested before either is read, since reading an empty optional is undefined.
        const std::string id = port.vendor && port.product
                                   ? hex4(*port.vendor) + ":" + hex4(*port.product)
                                   : std::string("-");
        // The temporary strings behind these c_str() pointers live until the whole printf call is
        // done.
        std::printf("%-16s %-10s %-10s %s\n", port.address.display().c_str(), kindName(port),
                    id.c_str(), describeFound(port).c_str());
    }
    return kExitOk;
}

void definePorts(CLI::App& command, Options& options) {
    command.description(
        "the cameras within reach: simulators, and USB cameras the driver can drive");
    addJsonListing(command, options, "a table");
}

}  // namespace qvcam
