/*
 * Draws a one-line progress bar on stderr, redrawn in place when the whole percentage changes, and
 * only when stderr is a terminal.
 */
#include "host/qvdisk/ProgressBar.h"

#include <unistd.h>

#include <cstdio>

#include "platform/trace/Trace.h"

namespace qvdisk {

ProgressBar::ProgressBar(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total == 0 ? 1 : total), enabled_(isatty(2) != 0) {
    draw();
}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::advance(std::uint64_t amount) {
    TRACE_SCOPE("ProgressBar", "advance");
    done_ += amount;
    if (done_ > total_) {
        done_ = total_;
    }
    draw();
}

void ProgressBar::finish() {
    TRACE_SCOPE("ProgressBar", "finish");
    if (finished_) {
        return;
    }
    // Makes an explicit finish followed by the destructor print a single newline.
    finished_ = true;
    if (enabled_ && shownPercent_ >= 0) {
        std::fputc('\n', stderr);
    }
}

void ProgressBar::draw() {
    const int percent = static_cast<int>(done_ * 100 / total_);
    if (!enabled_ || percent == shownPercent_) {
        return;
    }
    shownPercent_ = percent;
    constexpr int kWidth = 40;
    // At 512 of 2048, percent is 25 and 10 of the 40 cells are filled; the format pads the other
    // 30 with spaces.
    const int filled = percent * kWidth / 100;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds / 1e6 : 0.0;
    std::fprintf(stderr, "\r%-8s [%.*s%*s] %3d%% %7.1f MB/s", label_.c_str(), filled,
                 "########################################", kWidth - filled, "", percent, rate);
    std::fflush(stderr);
}

}  // namespace qvdisk
