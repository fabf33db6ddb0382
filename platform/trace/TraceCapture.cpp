/*
 * Installs itself as the trace sink while it lives, stores a copy of each line under the mutex,
 * and puts the earlier sink back at the end, so nested captures must end in reverse order.
 */
#include "platform/trace/TraceCapture.h"

#include <algorithm>

namespace qvtrace {

Capture::Capture() : previous_(setSink(this)) {}

Capture::~Capture() {
    setSink(previous_);
}

void Capture::write(std::string_view line) {
    qvthreads::MutexLock guard(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> Capture::lines() const {
    qvthreads::MutexLock guard(mutex_);
    return lines_;
}

bool Capture::contains(std::string_view text) const {
    qvthreads::MutexLock guard(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [text](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

void Capture::clear() {
    qvthreads::MutexLock guard(mutex_);
    lines_.clear();
}

}  // namespace qvtrace
