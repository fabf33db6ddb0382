// The built qvcam run as a process of its own: arguments, extra environment,
// standard input; standard output and error read apart; a time bound so a
// stuck run cannot hang a test; signals sent while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qvcamtest {

struct Outcome {
    int exitCode = -1;  // -1 when it did not exit by itself
    int signal = 0;     // the signal that ended it, if one did
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

struct Launch {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // added to the test's own
    std::string input;                               // standard input
    std::string shellPrefix;  // run through sh -c "<prefix> exec qvcam ..." when set
    std::chrono::seconds limit{60};
};

class QvcamProcess {
public:
    explicit QvcamProcess(const Launch& launch);
    ~QvcamProcess();
    QvcamProcess(const QvcamProcess&) = delete;
    QvcamProcess& operator=(const QvcamProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // Waits for the end (killing it past the limit) and collects the output.
    Outcome wait();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::thread reader_;
    std::string out_;
    std::string err_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::seconds limit_;
    bool waited_ = false;
    Outcome outcome_;
};

Outcome runQvcam(const Launch& launch);
// qvcam with these arguments alone.
Outcome runQvcam(std::vector<std::string> arguments);

// Shell-quoted, for the shell prefix form.
std::string quoted(const std::string& text);

}  // namespace qvcamtest
