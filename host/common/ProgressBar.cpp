/*
 * Draws and removes a single progress line on a stream. shown_ links the calls: show sets it,
 * clear and keep act only while it is set, so calling them repeatedly, or letting the destructor
 * run after keep, writes nothing more.
 */
#include "host/common/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace qvtool {

ProgressBar::ProgressBar(std::FILE* out, bool quiet, Lines lines)
    : out_(out), enabled_(!quiet && ::isatty(fileno(out)) == 1), lines_(lines) {}

ProgressBar::~ProgressBar() {
    clear();
}

int ProgressBar::width() const {
    winsize size{};
    if (::ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void ProgressBar::show(const std::string& line) {
    if (!enabled_) {
        return;
    }
    std::fprintf(out_, lines_ == Lines::Varying ? "\r%s\033[K" : "\r%s", line.c_str());
    std::fflush(out_);
    shown_ = true;
}

void ProgressBar::clear() {
    if (enabled_ && shown_) {
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
        shown_ = false;
    }
}

void ProgressBar::keep() {
    if (enabled_ && shown_) {
        std::fputc('\n', out_);
        shown_ = false;
    }
}

std::string ProgressBar::cells(int count, int percent) {
    // Integer division rounds down: 10 cells at 37 percent fill 370 / 100 = 3, so the last cell
    // fills only at 100.
    const int filled = count * std::clamp(percent, 0, 100) / 100;
    return "[" + std::string(filled, '#') + std::string(count - filled, ' ') + "]";
}

}  // namespace qvtool
