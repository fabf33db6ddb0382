/*
 * Runs a child with its standard output on a pipe and sees to its end. The constructor spawns it
 * and keeps the non-blocking read end; readLines drains that into pending_ and hands out whole
 * lines. pid_ and output_ drop to -1 independently, once the child is reaped and once the pipe has
 * ended, and the destructor cleans up whichever is left.
 */
#include "soak/WorkerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace soak {

namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The name keeps its "=", so an override of "PATH=" does not replace "PATHLIST=".
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& other : overrides) {
            replaced = replaced || other.rfind(name, 0) == 0;
        }
        if (!replaced) {
            merged.push_back(text);
        }
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The result points into texts, which must outlive it unchanged. The closing null is what
// posix_spawn needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

WorkerProcess::WorkerProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of other children; one holding the write end would keep the
    // output from ever ending. The dup2 copy on standard output does not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = mergedEnvironment(environment);
    const std::vector<char*> argv = pointers(argumentTexts);
    const std::vector<char*> envp = pointers(environmentTexts);
    // posix_spawn returns the error number itself; errno is not consulted.
    const int error =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    if (error != 0) {
        ::close(output_);
        // A throwing constructor gets no destructor call, so the read end had to be closed here.
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
}

WorkerProcess::~WorkerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

bool WorkerProcess::readLines(std::vector<std::string>& lines) {
    if (output_ < 0) {
        return false;
    }
    bool open = true;
    for (;;) {
        char chunk[4096];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n > 0) {
            pending_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An empty pipe reports EAGAIN and is still open; a read of 0 or another error ends it.
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    // After "ready 10\nfetch" the caller gets "ready 10", and "fetch" waits in pending_ for its
    // remainder.
    for (std::size_t newline; (newline = pending_.find('\n')) != std::string::npos;) {
        lines.push_back(pending_.substr(0, newline));
        pending_.erase(0, newline + 1);
    }
    if (!open) {
        ::close(output_);
        output_ = -1;
    }
    return open;
}

void WorkerProcess::kill(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

// Polls every millisecond, at least once even with a bound of zero.
int WorkerProcess::reap(std::chrono::milliseconds bound) {
    if (pid_ < 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        // pid_ stays set, so a later reap or the destructor can still collect the child.
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Once collected, the pid may be reused by the system; clearing it keeps kill and the
    // destructor from signalling a stranger.
    pid_ = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace soak
