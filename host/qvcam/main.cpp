// qvcam: lists, downloads, converts and deletes the pictures on a camera,
// driving the camera driver as the imaging services would. --simulator
// starts the camera simulator on its sample pictures.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "host/qvcam/CommandLine.h"
#include "host/qvcam/CommandTable.h"
#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/camera/CameraChoice.h"
#include "host/qvcam/camera/CameraConnection.h"
#include "host/qvcam/camera/EmbeddedCamera.h"
#include "host/qvcam/os/Interruption.h"
#include "host/qvcam/pictures/Report.h"

namespace {

// reached: the command itself runs (from then on its report gives the
// JSON document, also when it fails).
int run(const qvcam::Command& command, const qvcam::Options& options, bool& reached) {
    if (command.runAlone != nullptr) {
        return command.runAlone(options);
    }
    if (!options.port.empty()) {
        qvcam::devicePortName(options.port);
    }
    if (command.prepare != nullptr) {
        command.prepare(options);
    }
    const qvcam::CameraChoice choice = qvcam::chooseCamera(options);
    qvcam::announceCamera(choice, options.quiet);
    std::unique_ptr<qvcam::EmbeddedCamera> embedded;
    std::string port;
    if (choice.simulator) {
        embedded = std::make_unique<qvcam::EmbeddedCamera>();
        port = embedded->portName();
    } else {
        port = qvcam::devicePortName(choice.port);
    }
    qvcam::interruption::check();
    // Declared first, so that the close is logged too.
    const qvcam::StepLog steps(options.verbose);
    // The camera is released (and the driver unloaded) when this scope ends,
    // also when a signal or a failure ends the command.
    qvcam::CameraConnection camera(port, choice.description, &steps);
    qvcam::interruption::check();
    reached = true;
    return command.run(options, camera);
}

// Output that could not be written is a failure, also when every picture
// was handled: a listing piped into a full disk must not look complete.
int checkedOutput(int code) {
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "qvcam: cannot write to standard output: %s\n", std::strerror(errno));
        return qvcam::kExitFailure;
    }
    if (std::ferror(stdout) != 0) {
        std::fprintf(stderr, "qvcam: cannot write to standard output\n");
        return qvcam::kExitFailure;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const qvcam::Parsed parsed = qvcam::parseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    const qvcam::Command& command = *qvcam::findCommand(parsed.options->command);
    if (command.takesStopSignals) {
        qvcam::interruption::install();
    }
    bool reached = false;
    try {
        const int code = run(command, *parsed.options, reached);
        if (const int signal = qvcam::interruption::pending(); signal != 0) {
            throw qvcam::Interrupted(signal);
        }
        return checkedOutput(code);
    } catch (const qvcam::Interrupted& stop) {
        std::fflush(stdout);
        if (qvcam::interruption::claimStopLine()) {
            std::fprintf(stderr,
                         "qvcam: stopped by %s: the camera is released and no partial file is "
                         "left\n",
                         qvcam::interruption::signalName(stop.signal()).c_str());
        }
        return qvcam::kExitSignalBase + stop.signal();
    } catch (const qvtool::ToolError& error) {
        // A batch command asked for JSON gets its document also when no
        // camera could be reached.
        if (parsed.options->json && command.selects && !reached &&
            error.code() != qvcam::kExitUsage) {
            std::fputs(qvcam::Report::document(command.name, {}, {}, 0.0, error.what()).c_str(),
                       stdout);
        }
        std::fflush(stdout);
        qvtool::printProblem("qvcam", error.what());
        return error.code();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        qvtool::printProblem("qvcam", error.what());
        return qvcam::kExitFailure;
    }
}
