/*
 * Runs the checks that a command's options call for, the port's first; devicePortName and
 * NamePattern::parse are called for their checks alone, so anything they return is dropped.
 */
#include "host/qvcam/AtomicFile.h"
#include "host/qvcam/Commands.h"
#include "host/qvcam/NamePattern.h"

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
    }
    if (options.command == "get" || options.command == "thumbs") {
        checkFolderCanBeWritten(options.outDir);
    }
}

}  // namespace qvcam
