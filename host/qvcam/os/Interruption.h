// SIGINT and SIGTERM: the first asks the running command to stop, so that it
// releases the camera, removes its partial file and exits with a clear line.
// Should the command not have ended kGrace after that first signal (a driver
// call that waits on a stalled camera cannot be interrupted), a watch thread
// removes the registered partial files and ends the process with 128 +
// signal; the camera's named mutex is released by the process's end. A
// second signal does the same at once.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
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

// How long the command has to unwind after the first signal.
inline constexpr std::chrono::milliseconds kGrace{800};

// Installs the handlers (restarting system calls) and starts the watch
// thread; ignores SIGXFSZ so that a file-size limit makes writes fail instead
// of killing the process.
void install();
// The first signal received, or 0.
int pending();
// Throws Interrupted when a signal has come.
void check();
// A descriptor that turns readable once a signal has come (never read from
// it), so that a wait for input can end at once.
int signalledFd();
// "SIGINT", "SIGTERM" or "signal N".
std::string signalName(int signal);
// The line main prints when a stop signal ended the command; true for the
// one caller that gets to print it (main or the watch thread).
bool claimStopLine();

// Threads started while one lives take no stop signal: SIGINT and SIGTERM
// are for the command's own thread.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    struct Previous;  // the thread's signal mask before, as the system keeps it
    std::unique_ptr<Previous> previous_;
};

// A partial file the watch thread and the handler of a second signal remove.
// Registration fails (returns -1) only when every slot is taken; the file is
// then still removed on the ordinary path.
int watchFile(const std::string& path);
void unwatchFile(int slot);

}  // namespace interruption
}  // namespace qvcam
