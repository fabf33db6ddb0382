// What a command tells the person running it: result lines on standard
// output, problems on standard error, each after the progress bar is erased.
#pragma once

#include <string>

#include "host/qvcam/PictureProgress.h"

namespace qvcam {

class Console {
public:
    explicit Console(bool quiet) : quiet_(quiet), bar_(stderr, quiet) {}

    PictureProgress& bar() { return bar_; }
    // A line per picture done; not printed with --quiet.
    void note(const std::string& line);
    // "qvcam: <line>" on standard error, always.
    void problem(const std::string& line);

private:
    bool quiet_;
    PictureProgress bar_;
};

}  // namespace qvcam
