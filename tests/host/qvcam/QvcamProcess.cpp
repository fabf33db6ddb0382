/*
 * Runs the camera tool as a child process and collects its exit status, output and running time.
 * The constructor makes the pipes, forks and starts a thread that feeds the input and drains both
 * outputs while the tool runs. wait() reaps the child, killing it once its time limit has passed,
 * and only then joins the thread and copies the collected text into the outcome.
 */
#include "tests/host/qvcam/QvcamProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qvcamtest {

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

QvcamProcess::QvcamProcess(const Launch& launch) : limit_(launch.limit) {
    int out[2];
    int err[2];
    int in[2];
    // Close-on-exec keeps the child, and others started meanwhile, from holding spare pipe ends,
    // which would delay end of file. The copies dup2 makes lack the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(in, O_CLOEXEC) != 0) {
        std::abort();
    }
    std::vector<std::string> argv;
    if (launch.shellPrefix.empty()) {
        argv.push_back(QVCAM_PATH);
        argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    } else {
        // exec puts the tool in the shell's place, so pid_ is the tool's own and signals reach it.
        // The prefix must bring its own separator, such as a semicolon.
        std::string command = launch.shellPrefix + " exec " + quoted(QVCAM_PATH);
        for (const std::string& argument : launch.arguments) {
            command += " " + quoted(argument);
        }
        argv = {"/bin/sh", "-c", command};
    }
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (const auto& [name, value] : launch.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // A signal mask or disposition of the test runner must not leak in.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        std::vector<char*> pointers;
        for (std::string& argument : argv) {
            pointers.push_back(argument.data());
        }
        // execv needs a null pointer at the end of the list.
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    outFd_ = out[0];
    errFd_ = err[0];
    const std::string input = launch.input;
    const int inFd = in[1];
    reader_ = std::thread([this, input, inFd] {
        // Input first (small), then both outputs until both close.
        ::signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] const ssize_t written = ::write(inFd, input.data(), input.size());
        ::close(inFd);
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        int open = 2;
        char chunk[8192];
        while (open > 0) {
            if (::poll(fds, 2, 200) < 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) {
                    continue;
                }
                const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
                if (n <= 0) {
                    // poll ignores negative descriptors, so a closed output is not read again.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
                }
            }
        }
    });
}

QvcamProcess::~QvcamProcess() {
    wait();
}

void QvcamProcess::signal(int number) const {
    ::kill(pid_, number);
}

Outcome QvcamProcess::wait() {
    if (waited_) {
        return outcome_;
    }
    // Set first, so that the destructor's call after an explicit wait() returns the stored outcome
    // and does not reap twice.
    waited_ = true;
    int status = 0;
    bool killed = false;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - started_ > limit_ && !killed) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    // The thread fills out_ and err_ without a lock, so they may be read only after this join.
    reader_.join();
    ::close(outFd_);
    ::close(errFd_);
    // A tool ended by a signal has exit code -1; one that exited has signal 0.
    outcome_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome_.out = out_;
    outcome_.err = err_;
    return outcome_;
}

Outcome runQvcam(const Launch& launch) {
    QvcamProcess process(launch);
    return process.wait();
}

Outcome runQvcam(std::vector<std::string> arguments) {
    Launch launch;
    launch.arguments = std::move(arguments);
    return runQvcam(launch);
}

}  // namespace qvcamtest
