/*
 * Runs other programs as child processes and hands back what they did. run() starts one, waits for
 * it under a time limit and reads its output from two scratch files once it is gone. Background
 * keeps one running as long as the object lives and reads only its first line, through a pipe.
 * Both build argv and envp before the fork, and in both the child exits with 126 when its setup
 * fails and 127 when the exec does.
 */
#include "tests/install/Run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace installtest {
namespace {

// A scratch file removed when done; output goes to files so that a chatty
// program can never block on a full pipe.
class ScratchFile {
public:
    ScratchFile() {
        char name[] = "/tmp/qvinstall-outXXXXXX";
        // mkostemp fills in the name in place, hence the writable array. O_CLOEXEC keeps this
        // descriptor out of the started program; the copies dup2 makes do not carry the flag and
        // stay open.
        fd_ = ::mkostemp(name, O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error("mkostemp failed");
        }
        path_ = name;
    }
    ~ScratchFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int fd() const { return fd_; }
    std::string text() const {
        // Opened anew to read from the start: the offset of fd_ is shared with the child and
        // stands where its writing ended.
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    int fd_ = -1;
    std::string path_;
};

// The result only borrows, so the strings must stay alive and unchanged until the exec. The null
// marks the end for execvpe.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& text : strings) {
        result.push_back(const_cast<char*>(text.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

Result run(const Command& command) {
    ScratchFile out;
    ScratchFile err;
    std::vector<char*> argv = pointers(command.arguments);
    std::vector<char*> envp = pointers(command.environment);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out.fd(), 1) < 0 ||
            ::dup2(err.fd(), 2) < 0 || ::chdir(command.directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::setpgid(0, 0);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Result result;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        // The negative pid kills the child's whole process group, its own children included; the
        // second kill covers a child that has not reached setpgid yet. Death by this signal gives
        // exit code -1 below.
        if (std::chrono::steady_clock::now() - started > command.limit) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out.text();
    result.err = err.text();
    return result;
}

Background::Background(const Command& command) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<char*> argv = pointers(command.arguments);
    std::vector<char*> envp = pointers(command.environment);
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int input = ::open("/dev/null", O_RDWR);
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 ||
            ::dup2(input, 2) < 0 || ::chdir(command.directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + command.limit;
    std::string line;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline is checked even while the program stays
        // silent.
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        line += c;
    }
    ::close(pipeFds[0]);
    // After an early end or a timeout c is not a newline, so an unfinished line is dropped:
    // "ready" without its newline leaves firstLine_ empty.
    if (c == '\n') {
        firstLine_ = line;
    }
}

Background::~Background() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::vector<std::string> inheritedEnvironment(const std::vector<std::string>& settings) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& setting : settings) {
            // Whole names are compared, so a setting for PATH replaces PATH but leaves MANPATH
            // alone.
            replaced = replaced || setting.substr(0, setting.find('=')) == name;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), settings.begin(), settings.end());
    return result;
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens
        // them again: it's becomes 'it'\''s'.
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

}  // namespace installtest
