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

}  // namespace

PictureProgress::PictureProgress(std::FILE* out, bool quiet)
    : line_(out, quiet, qvtool::ProgressBar::Lines::Varying) {}

void PictureProgress::start(int index, int count, const std::string& name, std::uint64_t bytes) {
    index_ = index;
    count_ = count;
    name_ = name;
    bytes_ = bytes;
    percent_ = 0;
    started_ = std::chrono::steady_clock::now();
    drawn_ = {};
    draw();
}

void PictureProgress::update(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent <= percent_) {
        return;
    }
    percent_ = percent;
    const auto now = std::chrono::steady_clock::now();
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
    const double done = static_cast<double>(bytes_) * percent_ / 100.0;
    line_.show(render(line_.width() - 1, index_, count_, name_, percent_,
                      seconds > 0.05 ? done / seconds : 0.0));
}

void PictureProgress::clear() {
    line_.clear();
}

std::string PictureProgress::render(int width, int index, int count, const std::string& name,
                                    int percent, double bytesPerSecond) {
    char head[64];
    std::snprintf(head, sizeof head, "%d/%d ", index, count);
    char tail[48];
    std::snprintf(tail, sizeof tail, " %3d%% %s", percent, rate(bytesPerSecond).c_str());
    std::string label = name.substr(0, 16);
    const int fixed = static_cast<int>(std::string(head).size() + label.size() + 1 +
                                       std::string(tail).size() + 2);
    const int barWidth = std::min(40, width - fixed);
    if (barWidth < 5) {
        return "";
    }
    return std::string(head) + label + " " + qvtool::ProgressBar::cells(barWidth, percent) + tail;
}

}  // namespace qvcam
