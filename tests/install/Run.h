// Programs run as processes of their own for the installation tests: an
// explicit argument list, the whole environment given (nothing inherited),
// a working directory, a time bound; standard output and error collected
// apart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace installtest {

struct Result {
    int exitCode = -1;  // -1 when it did not exit by itself (a signal or the time bound)
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

struct Command {
    std::vector<std::string> arguments;    // arguments[0] is looked up in PATH when bare
    std::vector<std::string> environment;  // "NAME=value", the whole environment
    std::string directory = "/";
    std::chrono::seconds limit{120};
};

Result run(const Command& command);

// A program left running (a camera simulator) until this object goes:
// SIGTERM, then the wait. Its first line of output is what it announces.
class Background {
public:
    explicit Background(const Command& command);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The first line it printed, without the newline; empty when it ended
    // or said nothing within the command's limit.
    const std::string& firstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

// The test's own environment with these settings added or replaced.
std::vector<std::string> inheritedEnvironment(const std::vector<std::string>& settings);

// Shell-quoted for sh -c.
std::string quoted(const std::string& text);

}  // namespace installtest
