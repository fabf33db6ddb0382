// qvdisk: serves a disk image through QVDSKPD on the Windows 98 stand-in.
//
//   qvdisk [-d IMAGE] [-q] COMMAND
//     inquiry                  the device's identity
//     capacity                 its size
//     read LBA COUNT -o FILE   COUNT blocks from LBA into FILE
//     write LBA -i FILE        FILE (a regular file of whole blocks) to the
//                              disk from LBA; nothing is written unless all of
//                              it fits
//     verify                   reads the whole disk through the driver and
//                              compares it with the image
//     serve [OPTIONS]          the disk as an NBD export (commands/ServeCommand.cpp)
//
// Without -d a sample image is made for the run in the temporary directory.
#include <cstdio>
#include <exception>
#include <optional>

#include "host/common/ToolError.h"
#include "host/qvdisk/CommandLine.h"
#include "host/qvdisk/CommandTable.h"
#include "host/qvdisk/DiskHost.h"
#include "host/qvdisk/ImageLock.h"
#include "host/qvdisk/SampleImage.h"

namespace {

// "no device" is kept apart from "failed" because an empty target is a normal answer to an
// inquiry.
const char* eventResult(USHORT result) {
    switch (result) {
        case AEP_SUCCESS:
            return "ok";
        case AEP_NO_INQ_DATA:
            return "no device";
        default:
            return "failed";
    }
}

}  // namespace

int main(int argc, char** argv) {
    qvdisk::Parsed parsed = qvdisk::parseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    qvdisk::Options& options = *parsed.options;
    const qvdisk::Command& command = *qvdisk::findCommand(options.command);
    try {
        if (command.prepare != nullptr) {
            command.prepare(options);
        }
        std::optional<qvdisk::SampleImage> sample;
        if (!options.image) {
            sample.emplace();
            options.image = sample->path();
            if (!options.quiet) {
                std::printf("sample image: %s (%u blocks)\n", options.image->c_str(),
                            qvdisk::SampleImage::kBlocks);
            }
        }
        const qvdisk::ImageLock lock(*options.image,
                                     command.writes != nullptr && command.writes(options));
        qvdisk::DiskHost host(*options.image);
        if (!host.load()) {
            throw qvtool::failure("QVDSKPD refused to load");
        }
        const auto run = host.startUp();
        host.startTimer(std::chrono::seconds(1));
        const auto noDevice =
            host.system().ios().deviceInquiry(host.system().ios().createDcb(1, 0, true));
        if (!options.quiet) {
            std::printf("QVDSKPD: initialise %s, target 0 %s, target 1 %s, DCB %s, boot %s\n",
                        eventResult(run.initialize),
                        eventResult(run.inquiries.empty() ? AEP_FAILURE : run.inquiries[0]),
                        eventResult(noDevice), eventResult(run.configPhysical),
                        eventResult(run.bootComplete));
        }
        if (host.dcb() == nullptr || run.bootComplete != AEP_SUCCESS) {
            throw qvtool::failure("no disk at target 0");
        }
        return command.run(host, options);
    } catch (const qvtool::ToolError& error) {
        std::fflush(stdout);  // what was said before the error comes before it
        qvtool::printProblem("qvdisk", error.what());
        return error.code();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        qvtool::printProblem("qvdisk", error.what());
        return qvtool::kExitFailure;
    }
}
