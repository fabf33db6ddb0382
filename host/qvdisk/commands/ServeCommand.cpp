// `qvdisk serve`: the disk as an NBD export through QVDSKPD.
//
//   serve [--unix PATH | --tcp ADDR:PORT] [--read-only] [--export-name NAME]
//         [--listen-any]
//
// TCP on 127.0.0.1:10809 unless told otherwise; an address that is not a
// loopback one needs --listen-any. Prints the export's URI once it accepts
// clients; SIGINT or SIGTERM ends it after the requests in flight are
// answered, with status 0.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/common/ToolError.h"
#include "host/qvdisk/DriverBackend.h"
#include "host/qvdisk/commands/Commands.h"
#include "host/qvdisk/nbd/NbdWire.h"

namespace qvdisk {

namespace {

// Blocks SIGINT and SIGTERM in the calling thread and every thread started
// after it, and returns a descriptor that becomes readable when one comes.
// Call it before the first thread starts. Throws std::runtime_error.
int takeStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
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

// What an option given without its value holds: no word of a command line
// can hold a NUL.
const std::string kNoValue(1, '\0');

}  // namespace

void defineServe(CLI::App& serve, Options& options) {
    // A missing value, or a second place to listen, is told below by name.
    serve.add_option("--unix", options.serve.endpoint.unixPath)
        ->expected(0, 1)
        ->default_str(kNoValue)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeFirst);
    serve.add_option("--tcp")->expected(0, 1)->default_str(kNoValue)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeFirst);
    serve.add_flag("--read-only", options.serve.readOnly);
    serve.add_option("--export-name", options.serve.exportName)
        ->expected(0, 1)
        ->default_str(kNoValue)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    serve.add_flag("--listen-any", options.serve.endpoint.anyAddress);
}

bool checkServe(CLI::App& serve, Options& options, const std::vector<std::string>& unexpected) {
    const auto refuse = [](const std::string& word) {
        qvtool::printProblem("qvdisk", "serve: unexpected " + word);
        return false;
    };
    if (!unexpected.empty()) {
        return refuse(unexpected.front());
    }
    int places = 0;
    for (const CLI::Option* option : serve.parse_order()) {
        const std::string name = option->get_name();
        const bool place = name == "--unix" || name == "--tcp";
        const bool valueMissing = option->results().empty() || option->results().back() == kNoValue;
        if ((option->get_expected_max() > 0 && valueMissing) || (place && ++places == 2)) {
            return refuse(name);
        }
    }
    if (const CLI::Option* tcp = serve.get_option("--tcp"); tcp->count() > 0) {
        const std::string address = tcp->results().front();
        if (!nbd::parseTcpAddress(address, options.serve.endpoint)) {
            qvtool::printProblem("qvdisk", "--tcp wants ADDRESS:PORT, not " + address);
            return false;
        }
    }
    if (options.serve.exportName.size() > nbd::kMaxString) {
        qvtool::printProblem("qvdisk", "export name too long");
        return false;
    }
    return true;
}

// Every connection is a descriptor: let the process have as many as the
// server may accept, where the hard limit allows.
void allowConnections() {
    rlimit files{};
    const rlim_t wanted = nbd::NbdServer::kMaxConnections + 128;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

// Before any thread starts, so that every thread leaves them to the server.
void prepareServe(Options& options) {
    options.stopSignals = takeStopSignals();
    allowConnections();
}

int runServe(DiskHost& host, const Options& command) {
    const ServeOptions& options = command.serve;
    const int stopSignals = command.stopSignals;
    const bool quiet = command.quiet;
    DriverBackend backend(host);
    const nbd::Export exported = backend.describe(options.exportName, options.readOnly);
    nbd::NbdServer server(backend, exported);
    server.listen(options.endpoint);
    if (!quiet) {
        std::printf("serving %llu bytes%s\n", static_cast<unsigned long long>(exported.size),
                    exported.readOnly ? ", read-only" : "");
    }
    std::printf("%s\n", server.uri().c_str());
    std::fflush(stdout);
    server.serve(stopSignals);
    if (!quiet) {
        const std::size_t served = server.connectionsServed();
        std::printf("stopped after %zu connection%s\n", served, served == 1 ? "" : "s");
    }
    return 0;
}

}  // namespace qvdisk
