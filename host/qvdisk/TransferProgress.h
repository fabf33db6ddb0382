// A transfer's progress on standard error: its label, a bar, the percent
// and the rate, drawn by the programs' one ProgressBar and kept on its line
// when the transfer ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/common/ProgressBar.h"

namespace qvdisk {

class TransferProgress {
public:
    // quiet: nothing is drawn (-q).
    TransferProgress(std::string label, std::uint64_t total, bool quiet);
    ~TransferProgress();
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    void advance(std::uint64_t amount);
    void finish();

private:
    void draw();

    qvtool::ProgressBar line_;
    std::string label_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    int shownPercent_ = -1;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace qvdisk
