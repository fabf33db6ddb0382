/*
 * Holds the fixed table of commands and hands it out as a span or by single entry. The table has
 * static storage, so spans and pointers from here stay valid while the program runs.
 */
#include "host/qvcam/CommandTable.h"

#include "host/common/CommandTable.h"
#include "host/qvcam/commands/Commands.h"
#include "host/qvcam/commands/ImportCommand.h"
#include "host/qvcam/mount/MountCommand.h"

namespace qvcam {

namespace {

// Entries are filled by position, and flags left out take Command's defaults: "get" sets only
// selects, so it still takes stop signals and chooses a camera.
const Command kCommands[] = {
    {"ports", definePorts, runPorts, nullptr, nullptr, false, true, false},
    {"list", defineList, nullptr, prepareList, runList},
    {"info", defineInfo, nullptr, nullptr, runInfo},
    {"get", defineGet, nullptr, prepareGet, runGet, true},
    {"thumbs", defineThumbs, nullptr, prepareThumbs, runThumbs, true},
    {"delete", defineDelete, nullptr, prepareDelete, runDelete, true},
    {"import", defineImport, runImport, nullptr, nullptr},
    {"mount", mount::defineMount, mount::runMount, nullptr, nullptr, false, false},
    {"unmount", mount::defineUnmount, mount::runUnmount, nullptr, nullptr, false, false, false},
};

}  // namespace

std::span<const Command> commands() {
    return kCommands;
}

const Command* findCommand(std::string_view name) {
    return qvtool::findByName(commands(), name);
}

}  // namespace qvcam
