/*
 * Holds the static table behind the tool's commands, tying each command word to the functions that
 * define, check, prepare and run it. The parser walks the table through commands(), and
 * findCommand looks up one entry by name.
 */
#include "host/qvdisk/CommandTable.h"

#include "host/common/CommandTable.h"
#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

namespace {

// The last field needs the parsed options for serve, which counts as a writer only without
// --read-only.
const Command kCommands[] = {
    {"inquiry", defineInquiry, nullptr, nullptr, runInquiry, nullptr},
    {"capacity", defineCapacity, nullptr, nullptr, runCapacity, nullptr},
    {"read", defineRead, checkRead, nullptr, runRead, nullptr},
    {"write", defineWrite, nullptr, prepareWrite, runWrite, [](const Options&) { return true; }},
    {"verify", defineVerify, nullptr, nullptr, runVerify, nullptr},
    {"serve", defineServe, checkServe, prepareServe, runServe,
     [](const Options& options) { return !options.serve.readOnly; }},
};

}  // namespace

std::span<const Command> commands() {
    return kCommands;
}

const Command* findCommand(std::string_view name) {
    return qvtool::findByName(commands(), name);
}

}  // namespace qvdisk
