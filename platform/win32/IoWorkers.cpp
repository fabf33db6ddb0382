#include "platform/win32/IoWorkers.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/threads/ThreadSafety.h"

namespace win32 {
namespace {

// A worker with nothing to do for this long ends.
constexpr std::chrono::seconds kIdleLife{5};

class IoWorkers {
public:
    void run(IoWork work) {
        qvthreads::MutexLock guard(mutex_);
        queue_.push_back(std::move(work));
        if (idle_ >= queue_.size()) {
            arrived_.notify_one();
            return;
        }
        // Every worker is busy (an operation may wait for seconds): one more.
        std::thread([this] { serve(); }).detach();
    }

private:
    void serve() {
        qvthreads::MutexLock guard(mutex_);
        ++idle_;
        for (;;) {
            const bool got = arrived_.wait_for(
                guard, kIdleLife, [this]() QV_REQUIRES(mutex_) { return !queue_.empty(); });
            --idle_;
            if (!got) {
                return;
            }
            IoWork work = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            std::function<void()> announce = work();
            work = nullptr;
            guard.lock();
            ++idle_;
            guard.unlock();
            announce();
            announce = nullptr;  // what it holds goes before the worker waits again
            guard.lock();
        }
    }

    qvthreads::Mutex mutex_;
    std::condition_variable_any arrived_;
    std::deque<IoWork> queue_ QV_GUARDED_BY(mutex_);
    std::size_t idle_ QV_GUARDED_BY(mutex_) = 0;
};

// Never destroyed: detached workers may still wait on it at exit.
IoWorkers* workers = new IoWorkers;

// A forked child has none of the parent's workers: it starts with a pool of
// its own (the parent's may have been locked at the fork).
[[maybe_unused]] const int atForkRegistered =
    pthread_atfork(nullptr, nullptr, [] { workers = new IoWorkers; });

}  // namespace

void runOnIoWorker(IoWork work) {
    workers->run(std::move(work));
}

}  // namespace win32
