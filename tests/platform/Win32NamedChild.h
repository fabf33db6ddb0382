// A helper program run as a real second process for the named-object and
// camera lock tests: started with posix_spawn, talked to through a line on
// its standard output, ended with a signal. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/NamedObjectSpace.h"

extern char** environ;

namespace qvtest {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int error =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
        if (error != 0) {
            ::close(output_);
            throw std::runtime_error("cannot start " + program);
        }
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child writes (without its newline); empty when it
    // ends or says nothing within the bound.
    std::string readLine(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return {};
            }
            pollfd descriptor{output_, POLLIN, 0};
            if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) {
                return {};
            }
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void kill(int signal = SIGKILL) { ::kill(pid_, signal); }

    // The exit status (-1 for a signal or no end within the bound).
    int wait(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            ::usleep(2000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Whether the file behind the named object called name is in /dev/shm,
// looked at without opening the object (an open would remove a leftover).
inline bool namedObjectFileExists(const char* name) {
    DWORD error = ERROR_SUCCESS;
    const std::string path = win32::NamedObjectSpace::sharedMemoryName(name, error);
    struct stat status {};
    return !path.empty() && ::stat(("/dev/shm" + path).c_str(), &status) == 0;
}

// Gives this process (and the children it starts) a named-object namespace of
// its own, so that tests running at the same time never share objects.
inline std::string useOwnObjectNamespace(const std::string& tag) {
    const std::string space = tag + "-" + std::to_string(::getpid());
    ::setenv("QVWIN32_OBJECT_NAMESPACE", space.c_str(), 1);
    return space;
}

}  // namespace qvtest
