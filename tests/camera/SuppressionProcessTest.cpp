// The suppression mutex created by a real second process: the connect event
// is a notification only while that process holds it, however it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/camera/CameraFixture.h"
#include "tests/platform/Win32NamedChild.h"

namespace cameratest {
namespace {

class SuppressionProcess : public CameraTest {
protected:
    // The object namespace is chosen before the base class sets up the camera, so named objects
    // used by the test belong to a namespace carrying the test's own name. Tear-down goes the
    // other way round and drops the variable last.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        qvtest::useOwnObjectNamespace(std::string("suppress-") + info->name());
        CameraTest::SetUp();
    }
    void TearDown() override {
        CameraTest::TearDown();
        ::unsetenv("QVWIN32_OBJECT_NAMESPACE");
    }

    // Asks the camera afresh on each call, so the flags show whether the mutex exists at that
    // moment. The connect event is the first entry of the table.
    ULONG connectedFlags() {
        WIA_DEV_CAP_DRV* table = nullptr;
        LONG count = 0;
        EXPECT_EQ(camera_->getCapabilities(WIA_DEVICE_EVENTS, &table, &count), S_OK);
        return table[0].ulFlags;
    }
};

TEST_F(SuppressionProcess, HoldsWhileTheOtherProcessLives) {
    struct Case {
        const char* end;
        bool kill;
    } cases[] = {{"exits", false}, {"killed with SIGKILL", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        [&] {  // a failed ASSERT ends this case only
            EXPECT_EQ(connectedFlags(), WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT);
            qvtest::ChildProcess other(QV_CONNECT_SUPPRESSOR, {c.kill ? "600000" : "1500"});
            // Waiting for this line makes sure the mutex exists before the flags are read;
            // otherwise the test would race with the child's start.
            ASSERT_EQ(other.readLine(), "created");
            EXPECT_EQ(connectedFlags(), WIA_NOTIFICATION_EVENT);
            // A handle left open by the first query would keep the mutex alive after the child's
            // end, and the last check of this case would fail.
            EXPECT_EQ(connectedFlags(), WIA_NOTIFICATION_EVENT) << "asking closes what it opened";
            if (c.kill) {
                other.kill(SIGKILL);
                // A child ended by a signal has no exit code, and wait reports -1 for it.
                EXPECT_EQ(other.wait(), -1);
            } else {
                EXPECT_EQ(other.wait(), 0);
            }
            EXPECT_EQ(connectedFlags(), WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT);
        }();
    }
}

}  // namespace
}  // namespace cameratest
