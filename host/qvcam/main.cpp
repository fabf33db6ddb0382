// qvcam: lists the pictures on a camera through the camera protocol. With no
// port given it starts the camera simulator on its sample pictures.
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/qvcam/PictureListing.h"
#include "protocol/CameraProtocol.h"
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
        case PTP_COMM_GENERAL_ERROR:
            return "the camera is not registered or cannot be locked";
        default:
            return "camera error";
    }
}

void printPictures(const std::string& port, const std::vector<PictureEntry>& pictures) {
    std::printf("Camera at %s: %zu picture%s\n", port.c_str(), pictures.size(),
                pictures.size() == 1 ? "" : "s");
    if (pictures.empty()) {
        return;
    }
    std::printf("\n%6s  %10s  %9s  %-12s  %s\n", "handle", "size", "thumbnail", "file", "date");
    for (const PictureEntry& p : pictures) {
        std::printf("%6u  %10u  %9u  %-12s  %s\n", p.handle, p.size, p.thumbnailSize,
                    p.fileName.c_str(), p.date.c_str());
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
        const std::unique_ptr<CameraProtocol> camera = getCameraInstance(WideString(port.c_str()));
        if (camera == nullptr) {
            throw PTP_COMM_NO_MEMORY;
        }
        PictureListing listing(*camera);
        try {
            printPictures(port, listing.run());
        } catch (_PTPCommErrors) {
            step = listing.step();
            throw;
        }
    } catch (_PTPCommErrors error) {
        std::fprintf(stderr, "qvcam: %s at %s failed: %s (error 0x%X)\n", step, port.c_str(),
                     describe(error), static_cast<unsigned>(error));
        return kExitCameraError;
    }
    return 0;
}
