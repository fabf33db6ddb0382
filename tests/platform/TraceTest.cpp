/*
 * Runs one small traced function under capturing sinks and compares the lines that come out. With
 * QV_TRACING defined, the tests cover line format, indentation by depth, nested captures, lines
 * from other threads and the moment a replaced sink falls out of use. Without it, the same
 * function must leave a capture empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/trace/Trace.h"
#include "platform/trace/TraceCapture.h"

namespace {

// The tests match this text to the letter, so it and their expectations change together.
void tracedMethod(int count) {
    TRACE_SCOPE("Widget", "tracedMethod");
    TRACE("refrence count = %d", count);
}

}  // namespace

#if defined(QV_TRACING)

TEST(Trace, ScopeNamesClassAndMethodAroundItsTexts) {
    qvtrace::Capture capture;
    tracedMethod(3);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "> Widget::tracedMethod");
    EXPECT_EQ(lines[1], "  Widget::tracedMethod: refrence count = 3");
    EXPECT_EQ(lines[2], "< Widget::tracedMethod");
}

TEST(Trace, NestedScopesRestoreTheOuterName) {
    qvtrace::Capture capture;
    {
        TRACE_SCOPE("Outer", "run");
        // Indentation follows depth: Outer's own text has two spaces, the inner scope's text four.
        tracedMethod(1);
        TRACE("after inner");
    }
    EXPECT_TRUE(capture.contains("  Outer::run: after inner"));
    EXPECT_TRUE(capture.contains("    Widget::tracedMethod: refrence count = 1"));
}

// A line goes to the newest capture only, so 7 never reaches outer; 8 does once inner is gone.
TEST(Trace, CaptureSeesOtherThreadsAndStopsWhenGone) {
    auto outer = std::make_unique<qvtrace::Capture>();
    {
        qvtrace::Capture inner;
        std::thread([] { tracedMethod(7); }).join();
        EXPECT_TRUE(inner.contains("refrence count = 7"));
    }
    tracedMethod(8);
    EXPECT_TRUE(outer->contains("refrence count = 8"));
    EXPECT_FALSE(outer->contains("refrence count = 7"));
}

// A sink that takes its time over each line and notes a line that reaches
// it after its owner was told it is out of use.
class SlowSink : public qvtrace::Sink {
public:
    void write(std::string_view) override {
        // Stretches each write, so that a replacement is likely to land in the middle of one.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (retired) {
            lateLines.fetch_add(1);
        }
    }
    std::atomic<bool> retired{false};
    std::atomic<int> lateLines{0};
};

TEST(Trace, AReplacedSinkGetsNoLineOnceSetSinkReturns) {
    std::atomic<bool> stop{false};
    std::thread tracer([&] {
        while (!stop) {
            tracedMethod(1);
        }
    });
    int late = 0;
    for (int round = 0; round < 50; ++round) {
        SlowSink sink;
        qvtrace::Sink* const previous = qvtrace::setSink(&sink);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        qvtrace::setSink(previous);
        sink.retired = true;  // its owner may destroy it now
        // Twice the time of one line, so a write still under way would be counted before the sum
        // is taken.
        std::this_thread::sleep_for(std::chrono::microseconds(400));
        late += sink.lateLines;
    }
    stop = true;
    tracer.join();
    EXPECT_EQ(late, 0) << "lines reached sinks after they were replaced";
}

TEST(Trace, ScopesKeepTheirDepthWhileNothingIsTraced) {
    ASSERT_EQ(std::getenv("QV_TRACE"), nullptr);  // lines are dropped, never formatted
    {
        TRACE_SCOPE("Outer", "run");
        TRACE("dropped");
        // Starts inside the scope: the four spaces expected below prove that Outer was counted
        // untraced.
        qvtrace::Capture capture;
        tracedMethod(2);
        EXPECT_TRUE(capture.contains("    Widget::tracedMethod: refrence count = 2"));
    }
}

#else

TEST(Trace, ReleaseBuildsEmitNothing) {
    qvtrace::Capture capture;
    tracedMethod(3);
    EXPECT_TRUE(capture.lines().empty());
}

#endif
