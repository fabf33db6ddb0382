// qvcam: shows what a camera reports through the framed link. With no port
// given it starts the camera simulator on its sample pictures.
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/qvcam/CameraSurvey.h"
#include "protocol/FrameLink.h"
#include "protocol/PtpCommErrors.h"
#include "sim/camera/CameraSimulator.h"

namespace {

constexpr int kExitCameraError = 1;
constexpr int kExitUsage = 2;

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qvcam [--port NAME]\n"
                 "  Lists the pictures on the camera at port NAME (e.g. \\\\.\\usb-001-004).\n"
                 "  Without --port, a simulated camera with sample pictures is used.\n");
}

const char* describe(_PTPCommErrors error) {
    switch (error) {
        case PTP_COMM_OPEN_FAILED:
            return "the camera's device cannot be opened";
        case PTP_COMM_NO_MEMORY:
            return "out of memory";
        case PTP_COMM_IO_FAILED:
            return "read or write failed";
        case PTP_COMM_INVALID_HANDLE:
            return "the camera is gone";
        case PTP_COMM_LINK_FAILURE:
            return "the camera refused or answered wrongly";
        default:
            return "camera error";
    }
}

void printReport(const std::string& port, const CameraReport& report) {
    std::printf("Camera at %s\n", port.c_str());
    std::printf("  open command (0xCE)    ok\n");
    std::printf("  status command (0xC1)  ok, count argument %u\n",
                static_cast<unsigned>(report.countArgument));
    std::printf("  count command (0xC6)   %u picture%s\n", report.pictureCount,
                report.pictureCount == 1 ? "" : "s");
    if (report.pictures.empty()) {
        return;
    }
    std::printf("\n%6s  %10s  %9s  %-15s  %s\n", "handle", "size", "thumbnail", "date",
                "protected");
    for (const PictureEntry& p : report.pictures) {
        std::printf("%6u  %10u  %9u  %-15s  %s\n", p.handle, p.size, p.thumbnailSize,
                    p.date.c_str(), p.writeProtected ? "yes" : "no");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string port;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0) {
            if (i + 1 == argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "qvcam: --port needs a port name\n");
                usage(stderr);
                return kExitUsage;
            }
            port = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "qvcam: unexpected argument '%s'\n", argv[i]);
            usage(stderr);
            return kExitUsage;
        }
    }

    std::unique_ptr<qvsim::CameraSimulator> simulator;
    if (port.empty()) {
        try {
            qvsim::SimulatorOptions options;
            options.pictures = qvsim::makeSamplePictures();
            simulator = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qvcam: cannot start the camera simulator: %s\n", e.what());
            return kExitCameraError;
        }
        port = simulator->portName();
    }

    const char* step = "opening the device";
    try {
        FrameLink link{WideString(port.c_str())};
        CameraSurvey survey(link);
        try {
            const CameraReport report = survey.run();
            printReport(port, report);
        } catch (_PTPCommErrors) {
            step = survey.step();
            throw;
        }
    } catch (_PTPCommErrors error) {
        std::fprintf(stderr, "qvcam: %s at %s failed: %s (error 0x%X)\n", step, port.c_str(),
                     describe(error), static_cast<unsigned>(error));
        return kExitCameraError;
    }
    return 0;
}
