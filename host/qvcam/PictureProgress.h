// The download progress line on a terminal, of the whole batch: picture i
// of n, its name, a bar and percent of the batch's bytes, the bytes so far
// of the batch's, the rate and the time left, drawn by the programs' one
// ProgressBar. It is erased before other output and at the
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
    // The bytes of every picture of the run, before the first start().
    void batch(std::uint64_t totalBytes);
    // A picture of the batch passed over without a transfer (already there).
    void skip(std::uint64_t bytes);
    void start(int index, int count, const std::string& name, std::uint64_t bytes);
    // percent of the current picture (0..100); redrawn at most every 100 ms
    // and whenever the percent grows to 100.
    void update(int percent);
    // Erases the line (before other output goes to the terminal).
    void clear();

    struct Figures {
        int index = 0;  // from 1
        int count = 0;
        std::string name;
        int percent = 0;  // of the batch
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        double bytesPerSecond = 0;  // 0: not known yet
    };
    // The line as drawn, for a given width; empty when width is too small.
    static std::string render(int width, const Figures& figures);

private:
    void draw();

    qvtool::ProgressBar line_;
    int index_ = 0;
    int count_ = 0;
    std::string name_;
    std::uint64_t bytes_ = 0;
    int percent_ = 0;
    std::uint64_t total_ = 0;   // the batch's bytes
    std::uint64_t passed_ = 0;  // of the pictures before this one
    std::uint64_t moved_ = 0;   // bytes that came from the camera before this picture
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
};

}  // namespace qvcam
