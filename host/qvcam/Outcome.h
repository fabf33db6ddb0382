// How a run of qvcam ends: the documented exit codes, the one-line error that
// stops a command, and the tally of a command that works picture by picture.
#pragma once

#include <stdexcept>
#include <string>

namespace qvcam {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // camera, transfer or file failure
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPartial = 3;  // some pictures failed, others were done
// A run stopped by SIGINT or SIGTERM exits with 128 + the signal's number.
inline constexpr int kExitSignalBase = 128;

// Ends the command: main prints "qvcam: <what()>" and exits with code().
class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

inline ToolError usageError(const std::string& message) {
    return ToolError(kExitUsage, message);
}
inline ToolError failure(const std::string& message) {
    return ToolError(kExitFailure, message);
}

// Pictures a batch command handled. A picture skipped because it is already
// there counts as done.
struct Tally {
    int done = 0;
    int failed = 0;

    int exitCode() const {
        if (failed == 0) {
            return kExitOk;
        }
        return done > 0 ? kExitPartial : kExitFailure;
    }
};

}  // namespace qvcam
