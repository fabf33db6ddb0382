// import: the cameras it has seen. A camera counts as arrived once per time
// it is plugged in (a simulator: once per socket it makes), so one still
// there after its import is not imported again, and one that comes back,
// after an unplug part way or with new pictures, is.
#pragma once

#include <string>
#include <vector>

#include "host/qvcam/CommandLine.h"
#include "platform/usbscan/PortListing.h"

namespace CLI {
class App;
}

namespace qvcam {

void defineImport(CLI::App& command, Options& options);
// Opens each camera itself as it comes: no session of main's.
int runImport(const Options& options);

struct PresentCamera {
    usbscan::FoundPort port;
    // What tells this arrival from a later one at the same port.
    std::string identity;

    bool operator==(const PresentCamera&) const = default;
};

// The cameras within reach (as findCameras lists them), each with its
// identity: a simulator's socket file, a USB device's bus address (a device
// plugged in again gets a new one).
std::vector<PresentCamera> camerasPresent(const std::string& socketDir,
                                          const std::string& sysfsRoot);

class CameraRoster {
public:
    // Of the cameras there now, those not there at the last look, in the
    // listing's order; those gone since are forgotten.
    std::vector<PresentCamera> arrivals(const std::vector<PresentCamera>& now);

private:
    std::vector<PresentCamera> known_;
};

}  // namespace qvcam
