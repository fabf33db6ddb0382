/*
 * Times a step from constructor to destructor and prints its line as the scope ends, by return or
 * by exception.
 */
#include "host/qvcam/camera/StepLog.h"

#include <exception>

namespace qvcam {

StepLog::Step::Step(const StepLog* log, std::string what)
    : log_(log),
      what_(std::move(what)),
      exceptions_(std::uncaught_exceptions()),
      started_(std::chrono::steady_clock::now()) {}

StepLog::Step::~Step() {
    if (log_ == nullptr) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Compared with the count at the start, so a step made while another exception unwinds is not
    // called failed.
    const bool failed = std::uncaught_exceptions() > exceptions_;
    std::fprintf(log_->out_, "qvcam: %s%s%s: %s%.3f s\n", what_.c_str(), note_.empty() ? "" : ", ",
                 note_.c_str(), failed ? "failed after " : "", seconds);
    std::fflush(log_->out_);
}

}  // namespace qvcam
