/*
 * Draws a one-line progress display that overwrites itself. Starting a picture resets the percent
 * and the clock, updates redraw at a limited rate, and clearing erases the line, which must happen
 * before other text is written to the same terminal. Layout is a pure function of its arguments,
 * separate from the terminal handling.
 */
#include "host/qvcam/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace qvcam {

namespace {

int terminalWidth(std::FILE* out) {
    winsize size{};
    // The query can fail or report zero columns; 80 is then assumed.
    if (::ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::string rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.0f kB/s", bytesPerSecond / 1e3);
    }
    return text;
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, bool quiet)
    : out_(out), enabled_(!quiet && ::isatty(fileno(out)) == 1) {}

ProgressBar::~ProgressBar() {
    clear();
}

void ProgressBar::start(int index, int count, const std::string& name, std::uint64_t bytes) {
    index_ = index;
    count_ = count;
    name_ = name;
    bytes_ = bytes;
    percent_ = 0;
    started_ = std::chrono::steady_clock::now();
    drawn_ = {};
    draw();
}

void ProgressBar::update(int percent) {
    percent = std::clamp(percent, 0, 100);
    // The percent only grows within a picture, so late or repeated reports cost no redraw. It is
    // stored even when the drawing is skipped, so the next draw shows the newest value.
    if (percent <= percent_) {
        return;
    }
    percent_ = percent;
    const auto now = std::chrono::steady_clock::now();
    if (percent == 100 || now - drawn_ >= std::chrono::milliseconds(100)) {
        draw();
    }
}

void ProgressBar::draw() {
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double done = static_cast<double>(bytes_) * percent_ / 100.0;
    // One column stays free so that the line does not wrap, since "\r" returns only to the start
    // of the current row. Below 0.05 s the rate is shown as 0, as dividing by so short a time
    // would give a meaningless figure.
    const std::string line = render(terminalWidth(out_) - 1, index_, count_, name_, percent_,
                                    seconds > 0.05 ? done / seconds : 0.0);
    std::fprintf(out_, "\r%s\033[K", line.c_str());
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

std::string ProgressBar::render(int width, int index, int count, const std::string& name,
                                int percent, double bytesPerSecond) {
    char head[64];
    std::snprintf(head, sizeof head, "%d/%d ", index, count);
    char tail[48];
    std::snprintf(tail, sizeof tail, " %3d%% %s", percent, rate(bytesPerSecond).c_str());
    std::string label = name.substr(0, 16);
    // The bar takes what the text leaves, up to 40 columns. "1/3 ", "IMG00001" and "  50% 27 kB/s"
    // with brackets and spacing need 28, so width 40 leaves 12, of which 6 are filled at 50
    // percent. Width 32 leaves 4, and nothing is drawn.
    const int fixed = static_cast<int>(std::string(head).size() + label.size() + 1 +
                                       std::string(tail).size() + 2);
    const int barWidth = std::min(40, width - fixed);
    if (barWidth < 5) {
        return "";
    }
    const int filled = barWidth * std::clamp(percent, 0, 100) / 100;
    return std::string(head) + label + " [" + std::string(filled, '#') +
           std::string(barWidth - filled, ' ') + "]" + tail;
}

}  // namespace qvcam
