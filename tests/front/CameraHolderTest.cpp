// The camera holder on its own: once its camera is released, as a disconnect
// does, every one of its sixteen forwarding operations answers without one.
#include "front/CameraHolder.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/TestCamera.h"

namespace fronttest {
namespace {

using testcamera::Slot;

// Creates and releases a camera, then calls the holder's operations. Fourteen return an HRESULT
// and go through the table; cameraConnected and buildImageTree return other types and are checked
// after it, which makes sixteen.
TEST(CameraHolderTest, AfterReleaseEveryOperationAnswersWithoutACamera) {
    testcamera::reset();
    CameraHolder holder;
    holder.create();
    ASSERT_EQ(testcamera::script().created, 1);
    ASSERT_TRUE(holder.cameraConnected());
    holder.release();
    ASSERT_EQ(testcamera::script().destroyed, 1);

    // A made-up address that must never be followed. It is not null, so a refusal cannot be put
    // down to a missing context.
    BYTE* const context = reinterpret_cast<BYTE*>(0x10);
    // A marker value: finding -7 again at the end shows that neither deviceCommand nor
    // buildImageTree wrote to it.
    LONG error = -7;
    IWiaDrvItem* item = nullptr;
    BYTE* data = nullptr;
    LONG size = 0;
    WIA_DEV_CAP_DRV* capabilities = nullptr;
    const PROPSPEC property = {PRSPEC_PROPID, {4100}};
    // The slot serves only to name the failing entry in the message; the lambda decides what is
    // called.
    const struct {
        Slot slot;
        std::function<HRESULT()> call;
    } cases[] = {
        {Slot::stiInitialize,
         [&] { return holder.stiInitialize(nullptr, nullptr, nullptr, u"p"); }},
        {Slot::wiaInitialize, [&] { return holder.wiaInitialize(nullptr, nullptr, nullptr); }},
        {Slot::setNotificationHandle, [&] { return holder.setNotificationHandle(nullptr); }},
        {Slot::deleteItem, [&] { return holder.deleteItem(context); }},
        {Slot::initDeviceProperties, [&] { return holder.initDeviceProperties(context); }},
        {Slot::initImageInformation, [&] { return holder.initImageInformation(context); }},
        {Slot::deviceCommand,
         [&] { return holder.deviceCommand(context, 0, nullptr, &item, &error); }},
        {Slot::getImage, [&] { return holder.getImage(context, &data, &size, nullptr); }},
        {Slot::getCapabilities, [&] { return holder.getCapabilities(3, &capabilities, &size); }},
        {Slot::updateItemSize, [&] { return holder.updateItemSize(context); }},
        {Slot::writeItemProperties, [&] { return holder.writeItemProperties(context, property); }},
        {Slot::readItemProperties,
         [&] { return holder.readItemProperties(context, 0, 1, &property); }},
        {Slot::freeDrvItemContext, [&] { return holder.freeDrvItemContext(context); }},
        {Slot::drvUnInitializeWia, [&] { return holder.drvUnInitializeWia(context); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), E_FAIL) << "slot " << static_cast<int>(c.slot);
    }
    EXPECT_FALSE(holder.cameraConnected());
    EXPECT_EQ(holder.buildImageTree(context, &error), nullptr);
    EXPECT_EQ(error, -7);
    // The call record is shared with the test camera, so it is read under its lock.
    std::lock_guard<std::mutex> guard(testcamera::lock());
    // The two are the cameraConnected call made before the release and the destructor; the sixteen
    // calls made afterwards must add nothing.
    EXPECT_EQ(testcamera::script().calls.size(), 2u)
        << "nothing reached a camera after its cameraConnected and its destruction";
}

}  // namespace
}  // namespace fronttest
