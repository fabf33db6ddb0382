#include "host/qvdisk/CommandTable.h"

#include <algorithm>

#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

namespace {

const Command kCommands[] = {
    {"inquiry", defineInquiry, nullptr, nullptr, runInquiry},
    {"capacity", defineCapacity, nullptr, nullptr, runCapacity},
    {"read", defineRead, nullptr, nullptr, runRead},
    {"write", defineWrite, nullptr, prepareWrite, runWrite},
    {"verify", defineVerify, nullptr, nullptr, runVerify},
    {"serve", defineServe, checkServe, prepareServe, runServe},
};

}  // namespace

std::span<const Command> commands() {
    return kCommands;
}

const Command* findCommand(std::string_view name) {
    const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const Command& command) { return name == command.name; });
    return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace qvdisk
