/*
 * Keeps one text line on standard error current while bytes are reported. The constructor draws 0
 * percent, each advance adds to the running count and asks for a redraw, and finish, called
 * directly or by the destructor, keeps the line.
 */
#include "host/qvdisk/TransferProgress.h"

#include <cstdio>

#include "platform/trace/Trace.h"

namespace qvdisk {

// A total of 0 is taken as 1, so that the division in draw stays defined.
TransferProgress::TransferProgress(std::string label, std::uint64_t total, bool quiet)
    : line_(stderr, quiet, qvtool::ProgressBar::Lines::Fixed),
      label_(std::move(label)),
      total_(total == 0 ? 1 : total) {
    draw();
}

TransferProgress::~TransferProgress() {
    finish();
}

void TransferProgress::advance(std::uint64_t amount) {
    TRACE_SCOPE("TransferProgress", "advance");
    done_ += amount;
    // Held at the total, so the percent cannot pass 100.
    if (done_ > total_) {
        done_ = total_;
    }
    draw();
}

void TransferProgress::finish() {
    TRACE_SCOPE("TransferProgress", "finish");
    // A command that has finished the bar itself reaches this again through the destructor; the
    // line is kept once.
    if (finished_) {
        return;
    }
    finished_ = true;
    line_.keep();
}

void TransferProgress::draw() {
    const int percent = static_cast<int>(done_ * 100 / total_);
    // Of 1000 bytes, 125 and 129 both give 12 percent, so the second draws nothing. The starting
    // value of -1 lets 0 percent through.
    if (!line_.enabled() || percent == shownPercent_) {
        return;
    }
    shownPercent_ = percent;
    constexpr int kWidth = 40;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The average since construction, in millions of bytes per second.
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds / 1e6 : 0.0;
    char text[96];
    std::snprintf(text, sizeof text, "%-8s %s %3d%% %7.1f MB/s", label_.c_str(),
                  qvtool::ProgressBar::cells(kWidth, percent).c_str(), percent, rate);
    line_.show(text);
}

}  // namespace qvdisk
