// Wakes a waiting program when the cameras within reach may have changed:
// a socket made, replaced or removed in the simulators' bus folder
// (inotify), a USB device added or removed (the device manager's events
// through libudev, or the kernel's own when no device manager runs). It
// tells only that something changed; what is there is read from the port
// listing again, so an event missed or doubled costs nothing but a look.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace qvcam {

// What tells one making of the file at path from the next at the same
// name (its file id and the time it was made); empty when there is no file.
std::string arrivalIdentity(const std::string& path);

class CameraArrivals {
public:
    // busFolder: the simulators' folder, made (as a simulator makes it)
    // when absent; empty: no simulators watched. usbFolder: empty to watch
    // the system's USB devices, else a folder that stands for sysfs's USB
    // devices (a test's tree), watched as a folder. Throws a failure
    // ToolError when neither can be watched.
    CameraArrivals(const std::string& busFolder, const std::string& usbFolder);
    ~CameraArrivals();
    CameraArrivals(const CameraArrivals&) = delete;
    CameraArrivals& operator=(const CameraArrivals&) = delete;

    // Blocks until a change comes (true), timeout passes (false; a negative
    // timeout waits for ever) or a stop signal comes (Interrupted).
    bool wait(std::chrono::milliseconds timeout);

    // Why a source is not watched, for a note; empty when both are.
    const std::string& unwatched() const;

private:
    struct Sources;  // the system's descriptors, behind the seam
    std::unique_ptr<Sources> sources_;
};

}  // namespace qvcam
