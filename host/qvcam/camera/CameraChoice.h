// Which camera a command works on: the built-in simulator with --simulator,
// the port of --port, else $QVCAM_PORT, else the one camera that can be
// found (simulators on the socket bus, USB cameras in sysfs). None or several
// found ends the run with one line that names where it looked.
#pragma once

#include <string>
#include <vector>

#include "host/qvcam/CommandLine.h"
#include "platform/usbscan/PortListing.h"

namespace qvcam {

struct CameraChoice {
    bool simulator = false;   // the built-in simulator with its sample pictures
    std::string port;         // as a person names it: "usb:1:5", a simulator's name
    std::string description;  // what the camera is: its maker and model when known

    // "usb:1:5 (Maker Model)", for the line that says which camera is used.
    std::string label() const;
};

// Every camera within reach: the simulators in socketDir, then the USB
// cameras under sysfsRoot.
std::vector<usbscan::FoundPort> findCameras(const std::string& socketDir,
                                            const std::string& sysfsRoot);

// What a found port is called: the USB strings, or the vendor and product
// ids when the device has none; "camera simulator" for a simulator.
std::string describeFound(const usbscan::FoundPort& port);

// Throws a usage ToolError for a malformed port, a failure ToolError when
// the search finds no camera or more than one.
CameraChoice chooseCamera(const Options& options);

// Tells on standard error which camera is used, when it is a terminal and
// the run is not quiet.
void announceCamera(const CameraChoice& choice, bool quiet);

}  // namespace qvcam
