// The transfer lock of the socket backend: exclusive, its timed wait gives
// up while the lock is held, and what a holder wrote is seen by the next
// holder however the lock was taken. Under the thread sanitizer the plain
// counters below are the check that it can see every way in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usbscan/TimedMutex.h"

namespace {

using namespace std::chrono_literals;
using usbscan::TimedMutex;

TEST(TimedMutex, TimedWaitGivesUpWhileHeldAndTakesItOnceFreed) {
    TimedMutex mutex;
    // Checked through if, not ASSERT: clang's lock analysis follows a taken
    // lock through a branch only.
    if (!mutex.try_lock()) {
        FAIL() << "a free mutex refused try_lock";
    }
    EXPECT_FALSE(mutex.try_lock());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.try_lock_for(20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    int written = 0;  // plain: only the lock orders it
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        if (!mutex.try_lock_for(10s)) {
            FAIL() << "the timed wait gave up on a freed mutex";
        }
        EXPECT_EQ(written, 42);
        written = 43;
        mutex.unlock();
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(5ms);  // let the waiter block in its timed wait
    written = 42;
    mutex.unlock();
    waiter.join();
    std::lock_guard<TimedMutex> guard(mutex);
    EXPECT_EQ(written, 43);
}

TEST(TimedMutex, EveryWayInExcludesTheOthers) {
    TimedMutex mutex;
    long counter = 0;  // plain: only the lock orders it
    constexpr int kRounds = 2000;
    auto byLock = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::lock_guard<TimedMutex> guard(mutex);
            ++counter;
        }
    };
    auto byTry = [&] {
        for (int i = 0; i < kRounds;) {
            std::unique_lock<TimedMutex> guard(mutex, std::try_to_lock);
            if (guard.owns_lock()) {
                ++counter;
                ++i;
            }
        }
    };
    auto byTimedWait = [&] {
        for (int i = 0; i < kRounds;) {
            if (mutex.try_lock_for(1ms)) {
                ++counter;
                ++i;
                mutex.unlock();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(byLock);
    threads.emplace_back(byTry);
    threads.emplace_back(byTimedWait);
    threads.emplace_back(byTimedWait);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 4L * kRounds);
}

}  // namespace
