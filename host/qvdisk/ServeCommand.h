// `qvdisk serve`: the disk as an NBD export through QVDSKPD.
//
//   serve [--unix PATH | --tcp ADDR:PORT] [--read-only] [--export-name NAME]
//         [--listen-any]
//
// TCP on 127.0.0.1:10809 unless told otherwise; an address that is not a
// loopback one needs --listen-any. Prints the export's URI once it accepts
// clients; SIGINT or SIGTERM ends it after the requests in flight are
// answered, with status 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/qvdisk/DiskHost.h"
#include "host/qvdisk/nbd/NbdServer.h"

namespace qvdisk {

struct ServeOptions {
    nbd::Endpoint endpoint;
    bool readOnly = false;
    std::string exportName = "qvdisk";
};

// The words after "serve"; nothing when they do not parse (the reason on stderr).
std::optional<ServeOptions> parseServeOptions(const std::vector<std::string>& words);

// Blocks SIGINT and SIGTERM in the calling thread and every thread started
// after it, and returns a descriptor that becomes readable when one comes.
// Call it before the first thread starts. Throws std::runtime_error.
int takeStopSignals();

int serve(DiskHost& host, const ServeOptions& options, int stopSignals, bool quiet);

}  // namespace qvdisk
