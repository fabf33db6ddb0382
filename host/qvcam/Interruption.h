// SIGINT and SIGTERM: the first asks the running command to stop, so that it
// releases the camera, removes its partial file and exits with a clear line;
// a second one ends the process at once, after removing the partial files
// still registered here.
#pragma once

#include <exception>
#include <string>

namespace qvcam {

class Interrupted : public std::exception {
public:
    explicit Interrupted(int signal) : signal_(signal) {}
    int signal() const { return signal_; }
    const char* what() const noexcept override { return "interrupted"; }

private:
    int signal_;
};

namespace interruption {

// Installs the handlers (restarting system calls), and ignores SIGXFSZ so that
// a file-size limit makes writes fail instead of killing the process.
void install();
// The first signal received, or 0.
int pending();
// Throws Interrupted when a signal has come.
void check();
// "SIGINT", "SIGTERM" or "signal N".
std::string signalName(int signal);

// A partial file the handler of a second signal removes. Registration fails
// (returns -1) only when every slot is taken; the file is then still removed
// on the ordinary path.
int watchFile(const std::string& path);
void unwatchFile(int slot);

}  // namespace interruption
}  // namespace qvcam
