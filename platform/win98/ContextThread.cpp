#include "platform/win98/ContextThread.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/win98/LowHeap.h"

namespace win98 {

ContextThread::ContextThread(const char* name, std::size_t stackBytes)
    : name_(name), stackBytes_(stackBytes) {
    stack_ = mapLow(stackBytes_);
    if (stack_ == nullptr) {
        throw std::runtime_error("no memory below 4 GiB for a thread stack");
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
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
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            return;  // stopping and drained
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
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
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void ContextThread::call(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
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
    return idle_.wait_for(lock, timeout, [this] { return tasks_.empty() && !running_; });
}

bool ContextThread::isCurrent() const {
    return pthread_equal(pthread_self(), thread_) != 0;
}

}  // namespace win98
