// qvcamsim as a process of its own, for tests of qvcam against a camera it
// does not share an address space with: started with the arguments given,
// serving once its first line (its port name) came, ended by stop() or at
// the end of the test. Needs QVCAMSIM_PATH from the test's target.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <string>
#include <vector>

namespace qvcamtest {

class QvcamsimProcess {
public:
    // bus: the bus folder (QV_USBSCAN_DIR) to serve on; empty for the
    // test's own. Waits up to 60 s for the first line.
    explicit QvcamsimProcess(const std::vector<std::string>& arguments,
                             const std::string& bus = {});
    ~QvcamsimProcess() { stop(SIGTERM); }
    QvcamsimProcess(const QvcamsimProcess&) = delete;
    QvcamsimProcess& operator=(const QvcamsimProcess&) = delete;

    // Its first line came whole: it serves.
    bool serving() const { return serving_; }
    // The port name it printed; empty until it serves.
    const std::string& port() const { return port_; }
    // Sends signal (SIGKILL: the camera pulled out, its socket left behind)
    // and reaps it.
    void stop(int signal);

private:
    pid_t pid_ = -1;
    std::string port_;
    bool serving_ = false;
};

}  // namespace qvcamtest
