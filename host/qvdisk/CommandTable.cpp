#include "host/qvdisk/CommandTable.h"

#include "host/common/CommandTable.h"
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
    return qvtool::findByName(commands(), name);
}

}  // namespace qvdisk
