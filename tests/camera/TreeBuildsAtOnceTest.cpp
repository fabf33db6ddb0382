// Two tree builds at once: the second waits for the first, so the listing
// it leaves is whole and its items reach their pictures straight away, with
// no search of the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/win32/memory.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

class TreeBuildsAtOnce : public CameraTest {};

TEST_F(TreeBuildsAtOnce, EachListingIsWholeAndItsItemsNeedNoSearch) {
    // Two storages, so that a build's listing has steps another could fall
    // between.
    script_->storages = {1, 2};
    for (std::uint32_t handle = 1; handle <= 4; ++handle) {
        script_->addObject(handle <= 2 ? 1 : 2, handle,
                           u"P" + std::u16string(1, u'0' + handle) + u".JPG");
        script_->pictures[handle] =
            std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(handle));
    }
    script_->numObjects = 4;
    start();

    IWiaDrvItem* secondRoot = nullptr;
    std::thread secondBuilder;
    std::future<void> secondDone;
    bool started = false;
    script_->onCall = [&](const std::string& call) {
        if (call != "getObjectHandles 2 0 0" || started) {
            return;
        }
        // The first build is between its storages: a second one starts now
        // and is given a good while to run through.
        started = true;
        std::promise<void> done;
        secondDone = done.get_future();
        secondBuilder = std::thread([this, &secondRoot, done = std::move(done)]() mutable {
            LONG error = 0;
            secondRoot = camera_->buildImageTree(nullptr, &error);
            done.set_value();
        });
        secondDone.wait_for(std::chrono::seconds(1));
    };
    LONG error = 0;
    IWiaDrvItem* firstRoot = camera_->buildImageTree(nullptr, &error);
    secondBuilder.join();
    script_->onCall = nullptr;
    ASSERT_TRUE(started);
    // The second build unlinked the first tree, as any later build does.
    const Tree first(firstRoot);
    const Tree second(secondRoot);
    ASSERT_TRUE(first.built());
    ASSERT_EQ(second.pictures().size(), 4u);

    for (const Tree::Entry& entry : second.pictures()) {
        SCOPED_TRACE(entry.handle);
        const std::size_t before = script_->calls.size();
        BYTE* data = nullptr;
        LONG size = 0;
        ASSERT_EQ(camera_->getImage(entry.context, &data, &size, nullptr), S_OK);
        ASSERT_EQ(size, 1000);
        EXPECT_EQ(data[0], static_cast<BYTE>(entry.handle));
        LocalFree(data);
        const std::string handle = std::to_string(entry.handle);
        EXPECT_EQ(callsSince(before),
                  (std::vector<std::string>{"getNumObjects 1 0 0", "getObjectInfo " + handle,
                                            "getObject " + handle}));
    }
}

}  // namespace
}  // namespace cameratest
