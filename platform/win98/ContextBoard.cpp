/*
 * Lets waiting threads run the queued tasks of the attached contexts. The helper count tells a
 * poster whether it can leave its task to a helper, and the generation number tells a helper that
 * something changed since it last looked. Both are guarded by mutex_; contexts_ is read without
 * it, so attaching must be finished before helping starts.
 */
#include "platform/win98/ContextBoard.h"

#include <cstdint>

#include "platform/win98/ContextThread.h"

namespace win98 {

namespace {

// A depth rather than a flag, because a task run by helpUntil may itself call into another context
// and help again.
thread_local int helpingDepth = 0;

}  // namespace

void ContextBoard::attach(ContextThread& context) {
    contexts_.push_back(&context);
    context.setBoard(this);
}

bool ContextBoard::mayHelp() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < (1ull << 32);
}

bool ContextBoard::helping() {
    return helpingDepth > 0;
}

bool ContextBoard::changed(bool everyone) {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (helpers_ == 0) {
        return false;
    }
    if (everyone) {
        wake_.notify_all();
    } else {
        wake_.notify_one();
    }
    return true;
}

void ContextBoard::arrive() {
    std::lock_guard lock(mutex_);
    ++helpers_;
}

void ContextBoard::leave() {
    {
        // The count drops before the scan: a later post sees no helper and wakes the thread
        // itself, while an earlier one has already queued its task for the scan to find.
        std::lock_guard lock(mutex_);
        --helpers_;
    }
    // Whatever was posted for helpers while this one was leaving still runs.
    for (ContextThread* context : contexts_) {
        context->wakeIfPending();
    }
}

ContextBoard::Presence::Presence(ContextBoard& board) : board_(mayHelp() ? &board : nullptr) {
    if (board_ != nullptr) {
        board_->arrive();
    }
}

ContextBoard::Presence::~Presence() {
    if (board_ != nullptr) {
        board_->leave();
    }
}

bool ContextBoard::helpersAbout() {
    std::lock_guard lock(mutex_);
    return helpers_ > 0;
}

bool ContextBoard::helpUntil(const std::function<bool()>& done,
                             std::chrono::steady_clock::time_point deadline) {
    arrive();
    ++helpingDepth;
    bool met = false;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            // Read before done() and the queues are checked, so a change during those checks ends
            // the wait below at once instead of being missed.
            seen = generation_;
        }
        if (done()) {
            met = true;
            break;
        }
        bool ran = false;
        for (ContextThread* context : contexts_) {
            // runOneHere() stands first so that each context gets its turn even after another has
            // run a task.
            ran = context->runOneHere() || ran;
        }
        if (ran) {
            continue;
        }
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
            break;
        }
    }
    --helpingDepth;
    leave();
    // The condition may have come true between the time-out and here, so it is asked once more.
    return met || done();
}

}  // namespace win98
