/*
 * Turns the words after "serve" into options and runs the disk as an NBD export until a stop
 * signal arrives. The signals have to be taken before any thread exists; their descriptor is then
 * handed to the server, which ends its loop on it. Listening comes before the URI is printed, so
 * whoever reads the URI can connect.
 */
#include "host/qvdisk/ServeCommand.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/qvdisk/DriverBackend.h"
#include "host/qvdisk/nbd/NbdWire.h"

namespace qvdisk {

std::optional<ServeOptions> parseServeOptions(const std::vector<std::string>& words) {
    ServeOptions options;
    // Shared by --unix and --tcp: a second address, of either kind, falls through to the
    // "unexpected" branch.
    bool placed = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // An option that ends the line without its value is likewise reported as unexpected.
        const bool hasValue = i + 1 < words.size();
        if (word == "--read-only") {
            options.readOnly = true;
        } else if (word == "--listen-any") {
            options.endpoint.anyAddress = true;
        } else if (word == "--export-name" && hasValue) {
            options.exportName = words[++i];
            if (options.exportName.size() > nbd::kMaxString) {
                std::fprintf(stderr, "qvdisk: export name too long\n");
                return std::nullopt;
            }
        } else if (word == "--unix" && hasValue && !placed) {
            options.endpoint.unixPath = words[++i];
            placed = true;
        } else if (word == "--tcp" && hasValue && !placed) {
            if (!nbd::parseTcpAddress(words[++i], options.endpoint)) {
                std::fprintf(stderr, "qvdisk: --tcp wants ADDRESS:PORT, not %s\n",
                             words[i].c_str());
                return std::nullopt;
            }
            placed = true;
        } else {
            std::fprintf(stderr, "qvdisk: serve: unexpected %s\n", word.c_str());
            return std::nullopt;
        }
    }
    return options;
}

int takeStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A signalfd delivers just signals that are blocked; left unblocked, SIGINT would end the
    // process by its default action.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        throw std::runtime_error("cannot block signals");
    }
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    }
    // Writes to a client gone away fail with EPIPE instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    return fd;
}

int serve(DiskHost& host, const ServeOptions& options, int stopSignals, bool quiet) {
    DriverBackend backend(host);
    const nbd::Export exported = backend.describe(options.exportName, options.readOnly);
    nbd::NbdServer server(backend, exported);
    server.listen(options.endpoint);
    if (!quiet) {
        std::printf("serving %llu bytes%s\n", static_cast<unsigned long long>(exported.size),
                    exported.readOnly ? ", read-only" : "");
    }
    // Printed even when quiet, since a caller may need it to connect. The flush matters when
    // stdout is a pipe, where the line would otherwise sit in the buffer while the server runs.
    std::printf("%s\n", server.uri().c_str());
    std::fflush(stdout);
    server.serve(stopSignals);
    if (!quiet) {
        std::printf("stopped after %zu connections\n", server.connectionsServed());
    }
    return 0;
}

}  // namespace qvdisk
