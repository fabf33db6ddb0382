/*
 * Keeps the figures of a batch of pictures and draws them as one progress line. batch() sets the
 * total, skip() and start() move the position on, and update() takes the percentage of the current
 * picture. Two counts are kept apart: passed_ holds the full size of pictures already behind, for
 * the position, and moved_ holds the bytes that really came, for the speed.
 */
#include "host/qvcam/PictureProgress.h"

#include <algorithm>

namespace qvcam {

namespace {

std::string rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.0f kB/s", bytesPerSecond / 1e3);
    }
    return text;
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string minutesAndSeconds(double seconds) {
    // Rounds to whole seconds before splitting, so 125.6 becomes 126 and prints as 2:06, and the
    // seconds never show as 60.
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

PictureProgress::PictureProgress(std::FILE* out, bool quiet)
    : line_(out, quiet, qvtool::ProgressBar::Lines::Varying) {}

void PictureProgress::batch(std::uint64_t totalBytes) {
    total_ = totalBytes;
    passed_ = 0;
    moved_ = 0;
    // Cleared with the rest, or the next start() would add the last picture of an earlier batch to
    // passed_.
    bytes_ = 0;
    percent_ = 0;
    started_ = std::chrono::steady_clock::now();
}

void PictureProgress::skip(std::uint64_t bytes) {
    // Left out of moved_, so that skipped pictures do not inflate the speed.
    passed_ += bytes;
}

void PictureProgress::start(int index, int count, const std::string& name, std::uint64_t bytes) {
    // The picture before is behind, whether it came whole or not.
    const std::uint64_t came = bytes_ * static_cast<std::uint64_t>(percent_) / 100;
    // A picture of 4,000,000 bytes that stopped at 25% adds all of them to passed_ but only
    // 1,000,000 to moved_.
    passed_ += bytes_;
    moved_ += came;
    if (total_ == 0) {  // no batch given: the picture alone
        passed_ = 0;
        moved_ = 0;
        started_ = std::chrono::steady_clock::now();
    }
    index_ = index;
    count_ = count;
    name_ = name;
    bytes_ = bytes;
    percent_ = 0;
    drawn_ = {};
    draw();
}

void PictureProgress::update(int percent) {
    percent = std::clamp(percent, 0, 100);
    // The percentage only rises within a picture; a repeated or lower value draws nothing.
    if (percent <= percent_) {
        return;
    }
    percent_ = percent;
    const auto now = std::chrono::steady_clock::now();
    // Draws at most about ten times a second, but 100% is shown at once so that the last state is
    // not lost.
    if (percent == 100 || now - drawn_ >= std::chrono::milliseconds(100)) {
        draw();
    }
}

void PictureProgress::draw() {
    if (!line_.enabled()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const std::uint64_t current = bytes_ * static_cast<std::uint64_t>(percent_) / 100;
    Figures figures;
    figures.index = index_;
    figures.count = count_;
    figures.name = name_;
    // The total never falls below what is already behind plus the current picture, so the
    // percentage stays within 100. With no batch it is the picture's own size.
    figures.total = std::max(total_, passed_ + bytes_);
    figures.done = passed_ + current;
    figures.percent =
        figures.total == 0 ? percent_ : static_cast<int>(figures.done * 100 / figures.total);
    // No speed is given in the first 0.05 seconds, when the division would yield a wild figure;
    // render() then leaves out speed and time left.
    figures.bytesPerSecond = seconds > 0.05 ? static_cast<double>(moved_ + current) / seconds : 0.0;
    line_.show(render(line_.width() - 1, figures));
}

void PictureProgress::clear() {
    line_.clear();
}

std::string PictureProgress::render(int width, const Figures& f) {
    char head[64];
    std::snprintf(head, sizeof head, "%d/%d ", f.index, f.count);
    // The percentage is padded to three characters, so that the bar keeps its width as the digits
    // grow.
    std::string tail = " " +
                       std::string(f.percent < 10    ? "  "
                                   : f.percent < 100 ? " "
                                                     : "") +
                       std::to_string(f.percent) + "% " + megabytes(f.done) + "/" +
                       megabytes(f.total) + " MB";
    if (f.bytesPerSecond > 0) {
        tail += " " + rate(f.bytesPerSecond);
        if (f.done < f.total) {
            tail += " " +
                    minutesAndSeconds(static_cast<double>(f.total - f.done) / f.bytesPerSecond) +
                    " left";
        }
    }
    std::string label = f.name.substr(0, 16);
    const int fixed =
        static_cast<int>(std::string(head).size() + label.size() + 1 + tail.size() + 2);
    // The bar takes what the text leaves, up to 40 cells: with 38 columns of text, a width of 60
    // gives 22 cells, and a width of 42 leaves 4, too few, so the line is empty.
    const int barWidth = std::min(40, width - fixed);
    if (barWidth < 5) {
        return "";
    }
    return std::string(head) + label + " " + qvtool::ProgressBar::cells(barWidth, f.percent) + tail;
}

}  // namespace qvcam
