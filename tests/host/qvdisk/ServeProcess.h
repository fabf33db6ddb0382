// `qvdisk serve` run as its own process, as a user starts it: the URI it
// prints once ready, and its exit status after SIGTERM or SIGINT.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvdisk::testing {

class ServeProcess {
public:
    // Starts QVDISK_PROGRAM [-q] -d image serve arguments... and waits (up to
    // 30 s) for the URI line; uri() stays empty when none came.
    ServeProcess(const std::string& image, const std::vector<std::string>& arguments,
                 bool quiet = true);
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    const std::string& uri() const { return uri_; }
    pid_t pid() const { return pid_; }
    // Everything it printed so far (stdout and stderr).
    const std::string& output() const { return output_; }
    // Sends the signal and returns the exit status (-1: killed or no exit in 30 s).
    int stop(int signal);

private:
    bool readLine(std::string& line, int timeoutMs);
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string output_;
    std::string uri_;
};

struct CommandRun {
    int status;
    std::string output;
};
// Runs a shell command line, stderr with stdout.
CommandRun runCommand(const std::string& command);

}  // namespace qvdisk::testing
