// One application process of the soak: loads the camera driver through the
// WIA host, as the imaging service would for an application, and fetches
// every picture of the camera round after round in the camera's own JPEG
// form through the transfer callback, comparing each with the bytes the
// camera holds. It reports on its standard output (see WorkerLines.h).
#pragma once

#include <string>

namespace soak {

struct ApplicationOptions {
    std::string modulePath;  // the driver module
    std::string portName;    // the camera, e.g. "\\.\qvsim-12-1"
    std::string pictureDir;  // IMG00001.jpg ...: what the camera holds
    int rounds = 1;
};

// 0 when every picture arrived byte for byte and the session closed in
// order; 1 otherwise; 3 when the driver refused the camera at open.
int runApplication(const ApplicationOptions& options);

}  // namespace soak
