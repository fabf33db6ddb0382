/*
 * Formats a problem as one line on standard error, newline included.
 */
#include "host/common/ToolError.h"

#include <cstdio>

namespace qvtool {

void printProblem(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

}  // namespace qvtool
