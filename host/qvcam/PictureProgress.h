// The download progress line on a terminal: picture i of n, its name, a bar,
// the percent the driver reports and the bytes per second, drawn by the
// programs' one ProgressBar. It is erased before other output and at the
// end, so the terminal is left on a clean line. Disabled, it writes nothing
// at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/common/ProgressBar.h"

namespace qvcam {

class PictureProgress {
public:
    // Enabled only when out is a terminal and not quiet.
    PictureProgress(std::FILE* out, bool quiet);

    bool enabled() const { return line_.enabled(); }
    void start(int index, int count, const std::string& name, std::uint64_t bytes);
    // percent of the current picture (0..100); redrawn at most every 100 ms
    // and whenever the percent grows to 100.
    void update(int percent);
    // Erases the line (before other output goes to the terminal).
    void clear();

    // The line as drawn, for a given width; empty when width is too small.
    static std::string render(int width, int index, int count, const std::string& name, int percent,
                              double bytesPerSecond);

private:
    void draw();

    qvtool::ProgressBar line_;
    int index_ = 0;
    int count_ = 0;
    std::string name_;
    std::uint64_t bytes_ = 0;
    int percent_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
};

}  // namespace qvcam
