#include "host/qvcam/commands/ImportCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "host/qvcam/camera/CameraChoice.h"
#include "host/qvcam/camera/EmbeddedCamera.h"
#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/os/CameraArrivals.h"
#include "host/qvcam/os/Interruption.h"
#include "host/qvcam/pictures/NamePattern.h"
#include "platform/usbscan/SocketWire.h"

namespace qvcam {

namespace {

using namespace std::chrono_literals;

// A simulator's socket is made before it listens, a USB device's folder
// before its attributes are filled in: after a change, the bus is looked at
// again for a while, so that a camera not ready at the first look is found.
constexpr std::chrono::milliseconds kSettle = 2s;
constexpr std::chrono::milliseconds kSettleLook = 100ms;

// get's options for importing one camera: the pictures not yet brought
// into the folder, moved with --delete.
Options getOptions(const Options& import) {
    Options get = import;
    get.command = "get";
    get.all = true;
    get.newOnly = true;
    get.names.clear();
    get.format = TransferFormat::Jpeg;
    get.formatName = "jpeg";
    return get;
}

// The one port --port or QVCAM_PORT names; nullopt: any camera.
std::optional<usbscan::PortAddress> wantedPort(const Options& options) {
    std::string port = options.port;
    if (const char* variable = std::getenv("QVCAM_PORT");
        port.empty() && variable != nullptr && *variable != '\0') {
        port = variable;
    }
    if (port.empty()) {
        return std::nullopt;
    }
    const auto address = usbscan::PortAddress::fromDeviceName(devicePortName(port));
    if (!address) {
        throw usageError("--port: " + port + " names no camera port");
    }
    return address;
}

// The exit code of several imports: each camera's, or 3 when they differ.
int combined(std::optional<int> so_far, int code) {
    return !so_far || *so_far == code ? code : kExitPartial;
}

int importCamera(const Options& options, const std::string& port, const std::string& label,
                 const std::string& description) {
    Console console(options.quiet);
    console.note("importing from " + label + " into " + options.outDir);
    const StepLog steps(options.verbose);
    CameraConnection camera(port, description, &steps);
    interruption::check();
    return runGet(getOptions(options), camera);
}

// One arrived camera imported; a camera that cannot be reached is told and
// given the code a get would have ended with.
int importArrival(const Options& options, const usbscan::FoundPort& port) {
    const std::string description = describeFound(port);
    try {
        return importCamera(options, port.address.deviceName(),
                            port.address.display() + " (" + description + ")", description);
    } catch (const ToolError& error) {
        Console(options.quiet).problem(error.what());
        return error.code();
    }
}

}  // namespace

std::vector<PresentCamera> camerasPresent(const std::string& socketDir,
                                          const std::string& sysfsRoot) {
    std::vector<PresentCamera> present;
    for (usbscan::FoundPort& port : findCameras(socketDir, sysfsRoot)) {
        std::string identity = port.address.display();
        if (port.kind() == usbscan::FoundPort::Kind::Simulator) {
            identity += "#" + arrivalIdentity(socketDir + "/" + port.address.socketName());
        }
        present.push_back({std::move(port), std::move(identity)});
    }
    return present;
}

std::vector<PresentCamera> CameraRoster::arrivals(const std::vector<PresentCamera>& now) {
    std::vector<PresentCamera> arrived;
    for (const PresentCamera& camera : now) {
        if (std::find(known_.begin(), known_.end(), camera) == known_.end()) {
            arrived.push_back(camera);
        }
    }
    known_ = now;
    return arrived;
}

int runImport(const Options& options) {
    NamePattern::parse(options.pattern);
    checkFolderCanBeWritten(options.outDir);
    if (options.simulator) {
        // Always there and never plugged in again: imported once.
        const EmbeddedCamera embedded;
        return importCamera(options, embedded.portName(), "the built-in simulator",
                            "sample camera simulator");
    }
    const std::optional<usbscan::PortAddress> wanted = wantedPort(options);
    const std::string socketDir = usbscan::wire::socketDirectory();
    const std::string sysfs = usbscan::sysfsRoot();
    // Watched before the first look, so that a camera that comes between
    // the two is not missed.
    CameraArrivals watch(socketDir,
                         sysfs == "/sys" ? std::string() : usbscan::usbDevicesFolder(sysfs));
    Console console(options.quiet);
    if (!watch.unwatched().empty()) {
        console.problem("not watched: " + watch.unwatched());
    }
    CameraRoster roster;
    bool waitingTold = false;
    auto settleUntil = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<PresentCamera> present = camerasPresent(socketDir, sysfs);
        if (wanted) {
            std::erase_if(present, [&](const PresentCamera& camera) {
                return camera.port.address != *wanted;
            });
        }
        std::optional<int> code;
        for (const PresentCamera& camera : roster.arrivals(present)) {
            interruption::check();
            code = combined(code, importArrival(options, camera.port));
        }
        if (options.once && code) {
            return *code;
        }
        if (code) {
            console.note("waiting for the next camera");
        } else if (!waitingTold) {
            console.note("waiting for a camera (" +
                         (wanted ? wanted->display()
                                 : "simulators in " + socketDir + ", USB devices in " +
                                       usbscan::usbDevicesFolder(sysfs)) +
                         ")");
        }
        waitingTold = true;
        const bool settling = std::chrono::steady_clock::now() < settleUntil;
        if (watch.wait(settling ? kSettleLook : std::chrono::milliseconds(-1))) {
            settleUntil = std::chrono::steady_clock::now() + kSettle;
        }
    }
}

void defineImport(CLI::App& import, Options& options) {
    import.description(
        "waits for cameras and imports each one plugged in: the pictures not yet in DIR "
        "(as get --all --new), then waits for the next; a camera unplugged part way loses "
        "nothing and goes on where it stopped when it comes back. Every camera is watched "
        "for, or the one --port or QVCAM_PORT names; --simulator imports the built-in one "
        "once. Runs until stopped (SIGINT, SIGTERM), or with --once");
    import
        .add_option("DIR", options.outDir,
                    "folder to write into (made when the first file goes in)")
        ->required();
    import.add_flag("--delete", options.deleteAfter,
                    "move: delete each picture on the camera once its file is complete and on "
                    "disk, as get --delete");
    import.add_option("--name", options.pattern, "file name pattern, as get's --name")
        ->capture_default_str();
    import.add_flag("--once", options.once,
                    "import the cameras there now, or else the first that comes, and exit "
                    "with get's exit code");
}

}  // namespace qvcam
