// Whole sessions through the real driver module on a simulated camera: the
// tree, the root's properties, deletion, capabilities and notifications, and
// everything given back at the end.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/host/wiahost/WiaCameraFixture.h"

namespace hosttest {
namespace {

using WiaCameraSession = WiaCameraTest;

// The byte added after each picture's data is its index (0 to 3), so a picture can later be
// recognised by its bytes alone, wherever it stands in the list. Index 1, the second picture,
// becomes item 2 in the tree because the root takes place 0.
std::vector<qvsim::Picture> picturesWithSecondProtected() {
    auto pictures = qvsim::makeSamplePictures(4);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        pictures[i].jpeg.push_back(static_cast<std::uint8_t>(i));  // no two alike
    }
    pictures[1].writeProtected = true;
    return pictures;
}

TEST_F(WiaCameraSession, BrowsesReadsDeletesAndGivesEverythingBack) {
    startCamera(picturesWithSecondProtected());
    // Taken before anything is deleted: original[2] is needed at the end to show that the picture
    // that went is the one asked for.
    const auto original = simulator_->pictures();
    {
        // The session lives in an inner block so that it is closed and destroyed before the
        // connection and balance checks that follow the block.
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session.initialize(port_), S_OK);
        ASSERT_EQ(session.startNotifications(), S_OK);
        ASSERT_EQ(session.initializeWia(u"device", u"0000\\Root"), S_OK);

        // The root and one item per picture, named from the default file names.
        const auto& items = session.items();
        // One root plus four pictures; picture i, counted from 0, is therefore items[i + 1]
        // throughout.
        ASSERT_EQ(items.size(), 5u);
        EXPECT_EQ(items[0].flags, WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot);
        EXPECT_EQ(items[0].fullName, u"0000\\Root");
        const char16_t* names[] = {u"IMG00001", u"IMG00002", u"IMG00003", u"IMG00004"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(items[i + 1].name, names[i]);
            EXPECT_EQ(items[i + 1].fullName, std::u16string(u"0000\\Root\\") + names[i]);
            EXPECT_EQ(items[i + 1].flags, WiaItemTypeImage | WiaItemTypeFile);
            EXPECT_EQ(items[i + 1].parent, items[0].context);
        }

        // The root's properties.
        BYTE* root = items[0].context;
        ASSERT_EQ(session.initItemProperties(root), S_OK);
        std::vector<wiahost::Property> properties;
        ASSERT_EQ(session.readAllProperties(root, properties), S_OK);
        ASSERT_EQ(properties.size(), 3u);
        EXPECT_EQ(properties[0].name, u"Firmware Version");
        EXPECT_EQ(properties[0].value.vt, VT_BSTR);
        // A null BSTR is the customary form of an empty string, so the type is still VT_BSTR
        // although there is no buffer.
        EXPECT_EQ(properties[0].value.bstrVal, nullptr) << "an empty text";
        EXPECT_EQ(properties[1].name, u"Pictures Taken");
        EXPECT_EQ(properties[1].value.lVal, 4);
        EXPECT_EQ(properties[2].name, u"Pictures Remaining");
        // The 32 bits are read as a signed LONG, which turns 0xFFFFFFFF into -1.
        EXPECT_EQ(properties[2].value.lVal, -1) << "the storage gives 0xFFFFFFFF";
        wiahost::clearProperties(properties);

        // Writing: the camera's counts are read-only, and this camera offers
        // no property of its own; nothing reaches the camera.
        const std::size_t frames = simulator_->receivedFrames().size();
        PROPVARIANT value{};
        value.vt = VT_I4;
        value.lVal = 9;
        const PROPID taken = WIA_DPC_PICTURES_TAKEN;
        // The two refusals differ on purpose: a property the root has but does not let callers
        // change gives E_ACCESSDENIED, one missing from its list of three gives E_INVALIDARG.
        EXPECT_EQ(session.writeProperties(root, 1, &taken, &value), wiahost::E_ACCESSDENIED);
        const PROPID flash = WIA_DPC_FLASH_MODE;
        EXPECT_EQ(session.writeProperties(root, 1, &flash, &value), E_INVALIDARG);
        EXPECT_EQ(simulator_->receivedFrames().size(), frames);

        std::vector<wiahost::Capability> capabilities;
        ASSERT_EQ(session.capabilities(WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS, capabilities),
                  S_OK);
        // Events come before commands in the list: a connect event stands first and the
        // synchronize command last.
        ASSERT_EQ(capabilities.size(), 3u);
        EXPECT_TRUE(capabilities[0].guid == WIA_EVENT_DEVICE_CONNECTED);
        EXPECT_EQ(capabilities[0].flags, WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT);
        EXPECT_TRUE(capabilities[2].guid == WIA_CMD_SYNCHRONIZE);

        // Deleting the third picture: one delete frame, the item stays.
        std::uint32_t deletes = simulator_->commandCount(0xB1);
        // items[3] is the third picture, original[2].
        EXPECT_EQ(session.deleteItem(items[3].context), S_OK);
        EXPECT_EQ(simulator_->commandCount(0xB1), deletes + 1);
        EXPECT_EQ(simulator_->pictureCount(), 3u);
        // The tree is not rebuilt by a deletion, so the item contexts taken earlier still serve
        // for the next deletion; the list shrinks with the next initializeWia.
        EXPECT_EQ(session.items().size(), 5u);

        // The protected second picture stays on the camera.
        deletes = simulator_->commandCount(0xB1);
        EXPECT_EQ(session.deleteItem(items[2].context), E_FAIL);
        // An unchanged count shows that the refusal comes without a delete frame being sent.
        EXPECT_EQ(simulator_->commandCount(0xB1), deletes);
        EXPECT_EQ(simulator_->pictureCount(), 3u);

        // The next tree lacks the deleted picture.
        ASSERT_EQ(session.initializeWia(u"device", u"0000\\Root"), S_OK);
        EXPECT_EQ(session.items().size(), 4u);
        const auto left = simulator_->pictures();
        // Compared by content, since the pictures after the deleted one may have moved up a place.
        EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](const qvsim::Picture& p) {
            return p.jpeg == original[2].jpeg;
        }));

        ASSERT_EQ(session.stopNotifications(), S_OK);
        EXPECT_EQ(session.close(), S_OK) << "the module may unload";
    }
    EXPECT_TRUE(waitForNoConnection()) << "no connection to the camera is left";
    cameratest::expectBalanced(before_);
}

TEST_F(WiaCameraSession, RepeatedInitializeKeepsOneConnectionAndLeavesNoRecord) {
    startCamera(qvsim::makeSamplePictures(1));
    {
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(session.initialize(port_), S_OK) << i;
        }
        const auto records = qvtest::tableRecords();
        ASSERT_EQ(records.size(), 1u);
        // Fifty initializations must still leave one reference; one more per round would show here
        // as 50.
        EXPECT_EQ(records[0].references, 1u) << "one protocol object holds the camera";
        session.close();
    }
    EXPECT_TRUE(qvtest::tableRecords().empty()) << "the camera's record is gone";
    EXPECT_TRUE(waitForNoConnection()) << "no socket to the camera is left open";
    cameratest::expectBalanced(before_);
}

}  // namespace
}  // namespace hosttest
