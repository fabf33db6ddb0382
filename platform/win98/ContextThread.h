// One execution context of the 32-bit world: a thread whose stack lies below
// 4 GiB, running posted tasks one at a time in the order they were posted.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace win98 {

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
    bool isCurrent() const;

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
};

}  // namespace win98
