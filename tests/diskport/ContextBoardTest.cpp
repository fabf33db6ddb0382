// Threads on stacks below 4 GiB that wait for the 32-bit world run its
// contexts' queued tasks themselves: as that context, one task of a context
// at a time, in order, and without losing a task when they leave.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win98/ContextBoard.h"
#include "platform/win98/ContextThread.h"
#include "tests/diskport/DiskFixture.h"

namespace qvdisk::testing {
namespace {

using win98::ContextBoard;
using win98::ContextThread;

auto deadline() {
    return std::chrono::steady_clock::now() + kWait;
}

class Board : public ::testing::Test {
protected:
    Board() {
        board_.attach(first_);
        board_.attach(second_);
    }
    // Runs body on a thread whose stack lies below 4 GiB.
    void onLowStack(const std::function<void()>& body) { low_.call(body); }

    ContextBoard board_;
    ContextThread first_{"first"};
    ContextThread second_{"second"};
    ContextThread low_{"low-stack"};
};

TEST_F(Board, OnlyAThreadOnALowStackMayHelp) {
    EXPECT_FALSE(ContextBoard::mayHelp());  // the test's main thread
    bool low = false;
    onLowStack([&] { low = ContextBoard::mayHelp(); });
    EXPECT_TRUE(low);
}

TEST_F(Board, AHelperRunsTheTaskAsItsContext) {
    onLowStack([&] {
        const ContextBoard::Presence presence(board_);
        std::atomic<bool> ran{false};
        pthread_t where{};
        bool current = false;
        bool otherCurrent = true;
        first_.post([&] {
            where = pthread_self();
            current = first_.isCurrent();
            otherCurrent = second_.isCurrent();
            ran = true;
        });
        EXPECT_TRUE(board_.helpUntil([&] { return ran.load(); }, deadline()));
        EXPECT_TRUE(pthread_equal(where, pthread_self()));
        EXPECT_TRUE(current);
        EXPECT_FALSE(otherCurrent);
        EXPECT_FALSE(first_.isCurrent());  // only while its task runs
    });
}

// Helpers and the context's own thread take tasks as they come: each task
// still runs alone and in the order it was posted.
TEST_F(Board, TasksOfAContextRunOneAtATimeInOrder) {
    constexpr int kTasks = 400;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    const auto task = [&](int i) {
        return [&, i] {
            if (inside.fetch_add(1) != 0) {
                ++overlaps;
            }
            // Long enough for another runner to come by.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (std::chrono::steady_clock::now() < until) {
            }
            order.push_back(i);
            inside.fetch_sub(1);
            if (++done == kTasks) {
                board_.changed();  // what the helpers wait for
            }
        };
    };
    ContextThread otherLow("low-stack-2");
    const auto help = [&] { board_.helpUntil([&] { return done.load() == kTasks; }, deadline()); };
    otherLow.post(help);
    low_.post(help);
    for (int i = 0; i < kTasks; ++i) {
        first_.post(task(i));
    }
    ASSERT_TRUE(low_.waitIdle(kWait));
    ASSERT_TRUE(otherLow.waitIdle(kWait));
    ASSERT_TRUE(first_.waitIdle(kWait));
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), std::size_t(kTasks));
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_EQ(order[i], i);
    }
}

// A task that calls into another context, run by a helper: the helper runs
// the called task too, instead of waiting for someone else to.
TEST_F(Board, AHelpersCallIntoAnotherContextIsHelpedAlong) {
    onLowStack([&] {
        const ContextBoard::Presence presence(board_);
        std::atomic<bool> ran{false};
        pthread_t inner{};
        bool innerCurrent = false;
        first_.post([&] {
            second_.call([&] {
                inner = pthread_self();
                innerCurrent = second_.isCurrent();
            });
            ran = true;
        });
        EXPECT_TRUE(board_.helpUntil([&] { return ran.load(); }, deadline()));
        EXPECT_TRUE(pthread_equal(inner, pthread_self()));
        EXPECT_TRUE(innerCurrent);
    });
}

// Posted while a helper was about, taken by nobody: the context's own thread
// runs it once the helper has gone.
TEST_F(Board, ATaskLeftByAHelperThatWentRunsOnItsOwnThread) {
    std::atomic<bool> ran{false};
    onLowStack([&] {
        const ContextBoard::Presence presence(board_);
        first_.post([&] { ran = true; });
    });
    for (int i = 0; i < 1000 && !ran; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ran.load());
}

// The driver's hand-offs, run by a helper: the command still goes to the
// storage driver from a kernel worker, and the completion comes back in a
// VMM global event.
class HelpedRequests : public DiskTest {};

TEST_F(HelpedRequests, TheDriversHandOffsHoldWhenAHelperRunsThem) {
    ASSERT_NO_THROW(bringUp());
    ContextThread low("low-stack");
    std::vector<UCHAR> data(64 * 1024);
    Outcome outcome;
    low.call([&] { outcome = host().read(100, data); });
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(data, readImage(image_.path(), 100, 128));
    EXPECT_TRUE(ios().lastCompletedInEvent());
    const auto commands = storage().commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_TRUE(commands.back().fromWorkQueue);
    EXPECT_TRUE(quiet());
}

}  // namespace
}  // namespace qvdisk::testing
