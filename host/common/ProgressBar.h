// The one progress line of the programs: on a terminal only (and not when
// the run is quiet), redrawn in place, erased before other output or kept
// when it ends. Disabled, it writes nothing at all. What the line says is
// each program's (qvcam: picture i of n; qvdisk: a transfer's bytes).
#pragma once

#include <cstdio>
#include <string>

namespace qvtool {

class ProgressBar {
public:
    // Fixed: every line has one width and overwrites the last whole;
    // Varying: what a longer line before left is erased.
    enum class Lines { Fixed, Varying };

    ProgressBar(std::FILE* out, bool quiet, Lines lines);
    // Erases a line still shown.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool enabled() const { return enabled_; }
    // The terminal's width in columns, 80 when it does not say.
    int width() const;
    void show(const std::string& line);
    // Erases the line, so that other output starts on a clean one.
    void clear();
    // Ends the line with a newline, leaving it as last drawn.
    void keep();

    // "[####      ]": cells inside the brackets, filled to percent (0-100).
    static std::string cells(int count, int percent);

private:
    std::FILE* out_;
    bool enabled_;
    Lines lines_;
    bool shown_ = false;
};

}  // namespace qvtool
