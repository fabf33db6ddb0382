/*
 * Runs a context's tasks in order, either on its own low-stack thread or on a helper that calls
 * runOneHere(). Both take the front task under mutex_ and set running_ while it executes unlocked,
 * which keeps tasks from overlapping whichever thread runs them. post() leaves the wake-up to the
 * board when a helper is about, and call() builds a synchronous call on post(), carrying an
 * exception back to the caller.
 */
#include "platform/win98/ContextThread.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/win98/ContextBoard.h"
#include "platform/win98/LowHeap.h"

namespace win98 {

namespace {

// The context whose task a helper is running (nested when a task's call
// into another context is helped along).
thread_local const ContextThread* runningHere = nullptr;

}  // namespace

ContextThread::ContextThread(const char* name, std::size_t stackBytes)
    : name_(name), stackBytes_(stackBytes) {
    stack_ = mapLow(stackBytes_);
    if (stack_ == nullptr) {
        throw std::runtime_error("no memory below 4 GiB for a thread stack");
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack stays this object's property: it is unmapped here if the thread cannot start,
    // otherwise in the destructor after the join.
    pthread_attr_setstack(&attr, stack_, stackBytes_);
    const int error = pthread_create(&thread_, &attr, &ContextThread::entry, this);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        unmapLow(stack_, stackBytes_);
        throw std::runtime_error(std::string("cannot start context ") + name_ + ": " +
                                 std::strerror(error));
    }
}

ContextThread::~ContextThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the thread cannot test its wait condition, miss the change
        // and then sleep through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    pthread_join(thread_, nullptr);
    unmapLow(stack_, stackBytes_);
}

void* ContextThread::entry(void* self) {
    static_cast<ContextThread*>(self)->run();
    return nullptr;
}

void ContextThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Stopping does not discard work: with tasks still queued the loop goes on running them,
        // and it returns only once the queue is empty and no helper is inside a task.
        wake_.wait(lock, [this] { return stopping_ || (!tasks_.empty() && !running_); });
        if (tasks_.empty() && !running_) {
            return;  // stopping and drained
        }
        if (tasks_.empty() || running_) {
            continue;  // a helper has the context
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Reserves the context before the lock is released. The task runs unlocked so that it can
        // post to this same context.
        running_ = true;
        lock.unlock();
        task();
        lock.lock();
        running_ = false;
        if (tasks_.empty()) {
            idle_.notify_all();
        }
    }
}

void ContextThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Queued before the board is told: a helper that sees the new generation, or one that is
        // just leaving, must find the task in the queue.
        tasks_.push_back(std::move(task));
    }
    ContextBoard* board = board_.load();
    if (board != nullptr && board->changed(false)) {
        return;  // a helper runs it
    }
    wake_.notify_one();
}

bool ContextThread::runOneHere() {
    std::unique_lock lock(mutex_);
    // A set running_ also turns away a helper nested inside a task of this context, which keeps
    // the order intact.
    if (tasks_.empty() || running_) {
        return false;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    lock.unlock();
    // Saved and restored because the calling thread may be in the middle of another context's
    // task, which must be current again afterwards.
    const ContextThread* outer = runningHere;
    runningHere = this;
    task();
    runningHere = outer;
    lock.lock();
    running_ = false;
    const bool empty = tasks_.empty();
    lock.unlock();
    if (empty) {
        idle_.notify_all();
        return true;
    }
    // The own thread may be waiting for the context to be free; while
    // helpers are about they take the rest, and the last to leave wakes it.
    ContextBoard* board = board_.load();
    if (board == nullptr || !board->helpersAbout()) {
        wake_.notify_one();
    }
    return true;
}

void ContextThread::wakeIfPending() {
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        pending = !tasks_.empty();
    }
    if (pending) {
        wake_.notify_one();
    }
}

void ContextThread::call(const std::function<void()>& task) {
    // Posting from inside the context would wait for a task that cannot start until the caller's
    // own task ends.
    if (isCurrent()) {
        task();
        return;
    }
    ContextBoard* board = board_.load();
    if (board != nullptr && ContextBoard::helping()) {
        // A helper waiting here runs the task itself when it can.
        std::atomic<bool> finished{false};
        std::exception_ptr failure;
        // The board pointer is captured by value: once finished is set the caller may return and
        // its frame be gone, yet changed() is still to be called.
        post([&, board] {
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
            // Set after failure is stored, so a waiter that sees true can read the exception even
            // if another thread ran the task.
            finished = true;
            board->changed();
        });
        // The task holds references into this frame: wait for as long as it takes.
        while (!board->helpUntil([&] { return finished.load(); },
                                 std::chrono::steady_clock::now() + std::chrono::hours(1))) {
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    post([&] {
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // Held across the notification, so the caller cannot wake, return and destroy doneSignal
        // while notify_all still uses it.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool ContextThread::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // running_ has to be tested too, since a task leaves the queue before it runs.
    return idle_.wait_for(lock, timeout, [this] { return tasks_.empty() && !running_; });
}

bool ContextThread::isCurrent() const {
    return runningHere == this || pthread_equal(pthread_self(), thread_) != 0;
}

}  // namespace win98
