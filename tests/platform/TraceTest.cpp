#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/trace/Trace.h"
#include "platform/trace/TraceCapture.h"

namespace {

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
        tracedMethod(1);
        TRACE("after inner");
    }
    EXPECT_TRUE(capture.contains("  Outer::run: after inner"));
    EXPECT_TRUE(capture.contains("    Widget::tracedMethod: refrence count = 1"));
}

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

TEST(Trace, ScopesKeepTheirDepthWhileNothingIsTraced) {
    ASSERT_EQ(std::getenv("QV_TRACE"), nullptr);  // lines are dropped, never formatted
    {
        TRACE_SCOPE("Outer", "run");
        TRACE("dropped");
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
