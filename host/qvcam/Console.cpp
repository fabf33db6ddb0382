/*
 * Prints result and problem lines around the progress bar, flushing standard output so that lines
 * on a shared terminal keep their order.
 */
#include "host/qvcam/Console.h"

#include <cstdio>

#include "host/common/ToolError.h"

namespace qvcam {

void Console::note(const std::string& line) {
    if (quiet_) {
        return;
    }
    bar_.clear();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Console::problem(const std::string& line) {
    bar_.clear();
    std::fflush(stdout);
    qvtool::printProblem("qvcam", line);
}

}  // namespace qvcam
