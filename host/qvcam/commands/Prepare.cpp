#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/pictures/NamePattern.h"

namespace qvcam {

void prepareCommand(const Options& options) {
    if (!options.port.empty()) {
        devicePortName(options.port);
    }
    if (options.command == "get" || options.command == "thumbs" || options.command == "delete") {
        checkSelection(options);
    }
    if (options.command == "get") {
        NamePattern::parse(options.pattern);
        // A bitmap is the driver's conversion: the camera's own bytes would
        // be gone with the picture.
        if (options.deleteAfter && options.format == TransferFormat::Bmp) {
            throw usageError(
                "--delete keeps only the camera's own bytes; it cannot go with "
                "--format bmp");
        }
    }
    if (options.command == "get" || options.command == "thumbs") {
        checkFolderCanBeWritten(options.outDir);
    }
}

}  // namespace qvcam
