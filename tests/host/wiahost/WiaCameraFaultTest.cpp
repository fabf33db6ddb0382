// A camera that goes quiet part way through the tree walk, and cameras that
// send garbage where dates belong, through the real driver module.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/host/wiahost/WiaCameraFixture.h"

namespace hosttest {
namespace {

using WiaCameraFault = WiaCameraTest;

// The outage and the recovery use separate sessions on the same simulator and port, so the second
// shows that nothing from the failed walk lingers in the pinned module.
TEST_F(WiaCameraFault, ACameraUnpluggedMidWalkFailsCleanlyAndWorksOnceBack) {
    startCamera(qvsim::makeSamplePictures(4));
    {
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session.initialize(port_), S_OK);
        // Answered: the builder's status, the walk's status and count, two
        // object records. The third object record goes unanswered.
        simulator_->goSilentAfter(5);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(session.initializeWia(u"device", u"0000\\Root"), E_FAIL);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(20)) << "bounded by the link's time-out";
        // Two object records answered plus the one left unanswered make three; a retry or a move
        // to the next object would raise the count.
        EXPECT_EQ(simulator_->commandCount(0xC5), 3u) << "the walk stopped at the silence";
        // A failed walk must not leave the objects already read behind as a partial tree.
        EXPECT_TRUE(session.items().empty());
        session.close();
    }
    // The simulator notices the close a little later, so this wait comes before the live counts
    // are compared.
    EXPECT_TRUE(waitForNoConnection());
    cameratest::expectBalanced(before_);

    simulator_->goSilent(false);
    {
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session.initialize(port_), S_OK);
        ASSERT_EQ(session.initializeWia(u"device", u"0000\\Root"), S_OK);
        // Four pictures plus the root item.
        EXPECT_EQ(session.items().size(), 5u);
        session.close();
    }
    EXPECT_TRUE(waitForNoConnection());
    cameratest::expectBalanced(before_);
}

TEST_F(WiaCameraFault, GarbageDatesDoNotStopTheTree) {
    // The explicit lengths matter: they keep the zero bytes, which a plain C string would end at,
    // and cut the last entry to fifteen bytes.
    const std::string dates[] = {
        "",
        std::string(15, '\xFF'),
        std::string("ab/cd/ef gh:ij\x01", 15),
        std::string(15, '\0'),
        "99/99/99 99:99 and more than fifteen bytes",
        std::string("\x80\x81\x82/\x83\x84/\x85\x86 \x87\x88:\x89\x8A\x8B", 15),
    };
    // One picture is made per date, so entry i of the table lands on picture i, which is listed as
    // item i + 1 after the root.
    startCamera(qvsim::makeSamplePictures(static_cast<int>(std::size(dates))));
    for (std::size_t i = 0; i < std::size(dates); ++i) {
        ASSERT_TRUE(simulator_->setDate(i, dates[i]));
    }
    {
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session.initialize(port_), S_OK);
        ASSERT_EQ(session.initializeWia(u"device", u"0000\\Root"), S_OK);
        ASSERT_EQ(session.items().size(), std::size(dates) + 1);
        // Six dates give six pictures, so this name at the end shows the walk got past every bad
        // date.
        EXPECT_EQ(session.items().back().name, u"IMG00006");
        for (const wiahost::Item& item : session.items()) {
            // Only E_FAIL counts as a failure here; other results are accepted, and the root item
            // is checked along with the pictures.
            EXPECT_NE(session.initItemProperties(item.context), E_FAIL) << "no camera error";
        }
        session.close();
    }
    cameratest::expectBalanced(before_);
}

}  // namespace
}  // namespace hosttest
