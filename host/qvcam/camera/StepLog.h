// -v: each step of a run (open, list, each transfer, close) with the time it
// took, one line on standard error, in every build. The camera connection
// marks its own steps, so commands print nothing of their own for it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace qvcam {

class StepLog {
public:
    // A log that is not enabled prints nothing.
    explicit StepLog(bool enabled, std::FILE* out = stderr) : enabled_(enabled), out_(out) {}
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    bool enabled() const { return enabled_; }

    // One step, timed from its making to its end: "qvcam: list: 0.012 s", or
    // "failed after" when an exception ends it.
    class Step {
    public:
        Step(const StepLog* log, std::string what);
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        // Words added to the line, such as a count learnt during the step.
        void note(std::string words) { note_ = std::move(words); }

    private:
        const StepLog* log_;
        std::string what_;
        std::string note_;
        int exceptions_;
        std::chrono::steady_clock::time_point started_;
    };

private:
    bool enabled_;
    std::FILE* out_;
};

// A step of log, or of nothing when log is null or not enabled.
inline StepLog::Step step(const StepLog* log, std::string what) {
    return StepLog::Step(log != nullptr && log->enabled() ? log : nullptr, std::move(what));
}

}  // namespace qvcam
