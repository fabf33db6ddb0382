// Collects trace lines while it lives, for tests that check what was emitted.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/threads/ThreadSafety.h"
#include "platform/trace/Trace.h"

namespace qvtrace {

class Capture : public Sink {
public:
    Capture();
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void write(std::string_view line) override;

    std::vector<std::string> lines() const;
    // True when some line contains text.
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable qvthreads::Mutex mutex_;
    std::vector<std::string> lines_ QV_GUARDED_BY(mutex_);
    Sink* previous_;
};

}  // namespace qvtrace
