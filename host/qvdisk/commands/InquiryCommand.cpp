/*
 * Sends one inquiry through the driver and prints the identity it fills in; a failed request is
 * thrown before any of it is printed.
 */
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/qvdisk/commands/BlockCommands.h"
#include "host/qvdisk/commands/Commands.h"

namespace qvdisk {

void defineInquiry(CLI::App&, Options&) {}

int runInquiry(DiskHost& host, const Options&) {
    DeviceIdentity identity;
    const auto outcome = host.inquiry(identity);
    if (!outcome.ok()) {
        throw requestFailure("inquiry", outcome);
    }
    // Type 0 is SCSI's direct-access device; other values are not told apart.
    std::printf("vendor:   %s\nproduct:  %s\nrevision: %s\ntype:     %s\n", identity.vendor.c_str(),
                identity.product.c_str(), identity.revision.c_str(),
                identity.deviceType == 0 ? "direct-access (disk)" : "other");
    return 0;
}

}  // namespace qvdisk
