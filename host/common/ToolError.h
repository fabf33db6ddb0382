// The one error style of the programs (qvcam, qvdisk): a failure that ends
// the command is thrown as a ToolError, and main prints it as one line,
// "<program>: <message>", and exits with its code.
#pragma once

#include <stdexcept>
#include <string>

namespace qvtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the device, a transfer or a file failed
inline constexpr int kExitUsage = 2;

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

// "<program>: <message>" on standard error.
void printProblem(const char* program, const std::string& message);

}  // namespace qvtool
