/*
 * Holds what the commands that address blocks have in common. Parsing turns a word into a block
 * number, the range check runs before any transfer, and a request that did not succeed is turned
 * into an error whose text carries the driver's status codes.
 */
#include "host/qvdisk/commands/BlockCommands.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/qvdisk/CommandLine.h"

namespace qvdisk {

namespace {

const char* iorStatusText(USHORT status) {
    switch (status) {
        case IORS_CANCELED:
            return "canceled";
        case IORS_MEDIA_ERROR:
            return "medium error";
        case IORS_INVALID_COMMAND:
            return "invalid command";
        case IORS_NO_DEVICE:
            return "no device";
        case IORS_NO_MEDIA:
            return "no medium";
        case IORS_UNCERTAIN_MEDIA:
            return "medium changed";
        case IORS_UNREC_ERROR:
            return "unrecoverable error";
        case IORS_HW_FAILURE:
            return "hardware failure";
        case IORS_UNFORMATTED_MEDIA:
            return "unformatted medium";
        case IORS_MEMORY_ERROR:
            return "out of memory";
        case IORS_WRITE_PROTECT:
            return "write-protected";
        case IORS_NOT_READY:
            return "not ready";
        default:
            return "error";
    }
}

}  // namespace

// Returns the error instead of throwing it, so a caller can throw it or, as runVerify does, print
// its text and carry on to its own cleanup.
qvtool::ToolError requestFailure(const std::string& what, const Outcome& outcome) {
    if (!outcome.completed) {
        return qvtool::failure(what + ": no completion");
    }
    // The raw codes follow the words, because several statuses share the default text "error".
    char codes[96];
    std::snprintf(codes, sizeof codes, " (IOR_status %#x SrbStatus %#x ScsiStatus %#x)",
                  outcome.iorStatus, outcome.srbStatus, outcome.scsiStatus);
    return qvtool::failure(what + " failed: " + iorStatusText(outcome.iorStatus) + codes);
}

// An empty range passes wherever it starts. The 64-bit count makes the sum 64-bit too, so a start
// near the top of the 32-bit range cannot wrap round to a small number. On a disk of 100 blocks,
// 10 blocks from 90 end at 100 and pass; 11 make 101 and are refused as "90..100".
void requireOnDisk(DiskHost& host, std::uint32_t lba, std::uint64_t count) {
    if (count == 0 || lba + count <= host.disk().blockCount()) {
        return;
    }
    throw qvtool::failure("blocks " + std::to_string(lba) + ".." + std::to_string(lba + count - 1) +
                          " lie beyond the disk's " + std::to_string(host.disk().blockCount()));
}

// The callback runs during parsing and holds a reference to the target and the bare name pointer,
// so both must outlive the command's parsing.
void addBlockNumber(CLI::App& command, const char* name, std::uint32_t& into) {
    command
        .add_option_function<std::string>(name,
                                          [&into, name](const std::string& text) {
                                              const auto number = parseNumber(text);
                                              if (!number) {
                                                  // Thrown inside the callback, this leaves through
                                                  // CLI11's parse as one of its own parse errors.
                                                  throw CLI::ValidationError(
                                                      name, "not a block number: " + text);
                                              }
                                              into = *number;
                                          })
        ->required();
}

}  // namespace qvdisk
