// How a run of qvcam ends: the documented exit codes, the programs' one
// error style (a ToolError, printed "qvcam: <what()>"), and the tally of a
// command that works picture by picture.
#pragma once

#include "host/common/ToolError.h"

namespace qvcam {

using qvtool::failure;
using qvtool::kExitFailure;
using qvtool::kExitOk;
using qvtool::kExitUsage;
using qvtool::ToolError;
using qvtool::usageError;

inline constexpr int kExitPartial = 3;  // some pictures failed, others were done
// A run stopped by SIGINT or SIGTERM exits with 128 + the signal's number.
inline constexpr int kExitSignalBase = 128;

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
