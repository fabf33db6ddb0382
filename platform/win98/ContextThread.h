// One execution context of the 32-bit world: a thread whose stack lies below
// 4 GiB, running posted tasks one at a time in the order they were posted.
// On a board (ContextBoard.h), helpers may run its tasks instead, still one at
// a time and in order.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace win98 {

class ContextBoard;

class ContextThread {
public:
    explicit ContextThread(const char* name, std::size_t stackBytes = 1024 * 1024);
    // Runs what is queued, then stops.
    ~ContextThread();
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    void post(std::function<void()> task);
    // Runs task in this context and waits for it; inline when already here.
    void call(const std::function<void()>& task);
    // True once nothing is queued or running; false when timeout passed first.
    bool waitIdle(std::chrono::milliseconds timeout);
    // True on its own thread, or on a helper running one of its tasks.
    bool isCurrent() const;

    void setBoard(ContextBoard* board) { board_ = board; }
    // Runs the next task on the calling thread, unless none is queued or one
    // is running; true when one ran.
    bool runOneHere();
    // Wakes the own thread when a task waits.
    void wakeIfPending();

private:
    static void* entry(void* self);
    void run();

    const char* name_;
    void* stack_ = nullptr;
    std::size_t stackBytes_;
    pthread_t thread_{};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::atomic<ContextBoard*> board_{nullptr};
};

}  // namespace win98
