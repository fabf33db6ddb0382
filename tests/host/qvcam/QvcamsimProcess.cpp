/*
 * Starts the simulator as a child process and learns its port name from the first line it prints,
 * read through a pipe. The constructor returns once that line is whole, the pipe closes or 60 s
 * pass. Tests then check the port, pass it to qvcam, and end the child with a signal.
 */
#include "tests/host/qvcam/QvcamsimProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qvcamtest {

QvcamsimProcess::QvcamsimProcess(const std::vector<std::string>& arguments,
                                 const std::string& bus) {
    int out[2];
    if (::pipe(out) != 0) {
        return;
    }
    std::vector<char*> argv{const_cast<char*>("qvcamsim")};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (!bus.empty()) {
            ::setenv("QV_USBSCAN_DIR", bus.c_str(), 1);
        }
        ::execv(QVCAMSIM_PATH, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char c = 0;
    while (!serving_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0 && ::read(out[0], &c, 1) == 1) {
            if (c == '\n') {
                serving_ = true;
            } else {
                port_ += c;
            }
        } else if (p.revents & POLLHUP) {
            break;
        }
    }
    ::close(out[0]);
    // A name cut short is dropped, so an empty port is enough to tell that the start failed.
    if (!serving_) {
        port_.clear();
    }
}

void QvcamsimProcess::stop(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        // Makes a second stop do nothing, as when the destructor follows a test's own stop.
        pid_ = -1;
    }
}

}  // namespace qvcamtest
