/*
 * Runs a server program as a child process, and shell commands through popen, for tests to check.
 * The constructor forks the child with stdout and stderr on one pipe and reads lines until one
 * begins with "nbd". Both it and stop() read through readLine, which keeps unfinished text in one
 * buffer and a full transcript in another. stop() signals, reaps, then drains the pipe, and the
 * destructor falls back on it with SIGKILL.
 */
#include "tests/host/qvdisk/ServeProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace qvdisk::testing {

namespace {
constexpr int kReadyMs = 30000;
}

ServeProcess::ServeProcess(const std::string& image, const std::vector<std::string>& arguments,
                           bool quiet) {
    std::vector<std::string> words = {QVDISK_PROGRAM, "-d", image, "serve"};
    if (quiet) {
        words.insert(words.begin() + 1, "-q");
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    int pipeFds[2];
    // Close-on-exec keeps the raw pipe ends out of the new program; the dup2 copies in the child
    // don't inherit the flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // With the parent's write end left open, read would never report end of file after the child
    // exits.
    close(pipeFds[1]);
    out_ = pipeFds[0];
    std::string line;
    while (readLine(line, kReadyMs)) {
        if (line.rfind("nbd", 0) == 0) {
            uri_ = line;
            break;
        }
    }
}

ServeProcess::~ServeProcess() {
    stop(SIGKILL);
    if (out_ >= 0) {
        close(out_);
    }
}

bool ServeProcess::readLine(std::string& line, int timeoutMs) {
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        pollfd wait{out_, POLLIN, 0};
        // The timeout applies to each wait for data, not to the whole line, so output without a
        // newline can extend it.
        if (poll(&wait, 1, timeoutMs) != 1) {
            return false;
        }
        std::array<char, 4096> buffer;
        const ssize_t n = read(out_, buffer.data(), buffer.size());
        if (n <= 0) {
            return false;
        }
        pending_.append(buffer.data(), std::size_t(n));
        output_.append(buffer.data(), std::size_t(n));
    }
}

int ServeProcess::stop(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyMs);
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        // SIGKILL can't be caught, so the blocking waitpid that follows ends, and status -1 marks
        // the forced kill.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
    }
    // Makes a second stop(), including the destructor's, return -1 without signalling a reused
    // pid.
    pid_ = -1;
    std::string rest;
    while (readLine(rest, 0)) {
    }
    pending_.clear();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandRun runCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {-1, ""};
    }
    std::string output;
    std::array<char, 4096> buffer;
    std::size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace qvdisk::testing
