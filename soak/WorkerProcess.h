// A child process whose standard output comes back through a pipe, line by
// line. Killed and reaped when the object goes, so no run leaves one behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace soak {

class WorkerProcess {
public:
    // Starts program with arguments; environment entries "NAME=value" replace
    // or add to this process's own. Throws std::runtime_error when it cannot.
    WorkerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment = {});
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The read end of its output, for poll; -1 once it has ended.
    int output() const { return output_; }

    // Reads what is there without waiting and appends the complete lines.
    // False once the output has ended (the process closed it or died).
    bool readLines(std::vector<std::string>& lines);

    void kill(int signal);
    // Waits for the end; the exit status, 128 + the signal that ended it,
    // or -1 when it did not end within the bound.
    int reap(std::chrono::milliseconds bound = std::chrono::seconds(30));
    bool reaped() const { return pid_ < 0; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

}  // namespace soak
