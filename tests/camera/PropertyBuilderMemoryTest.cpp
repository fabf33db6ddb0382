// The property tables when memory runs out while they are built: a set whose
// arrays cannot all be had is left empty and the others are built; a string
// that cannot be had is a null value.
#include <gtest/gtest.h>

#include <string>

#include "camera/PropertyBuilder.h"
#include "platform/win32/FaultInjection.h"
#include "tests/camera/ArrayAllocationFailure.h"
#include "tests/camera/LiveCounts.h"
#include "tests/camera/ProtocolDouble.h"

namespace cameratest {
namespace {

// Arms the failure once the camera's description has arrived, so that only
// the builder's own allocations are counted.
class ArmingProtocol : public ProtocolDouble {
public:
    ArmingProtocol(std::shared_ptr<CameraScript> script, int failing)
        : ProtocolDouble(std::move(script)), failing_(failing) {}
    void getDeviceInfo(DeviceInfo& info) override {
        ProtocolDouble::getDeviceInfo(info);
        failNothrowArrayAllocation(failing_);
    }

private:
    int failing_;
};

class PropertyBuilderMemory : public ::testing::Test {
protected:
    void SetUp() override {
        std::destroy_at(&script_->deviceInfo.deviceVersion);
        std::construct_at(&script_->deviceInfo.deviceVersion, u"FW 1.0");
    }
    void TearDown() override {
        failNothrowArrayAllocation(0);
        expectBalanced(before_);
    }

    std::shared_ptr<CameraScript> script_ = std::make_shared<CameraScript>();
    LiveCounts before_;
};

// A set left empty holds no arrays at all.
void expectEmpty(const PropertySet& set) {
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.names, nullptr);
    EXPECT_EQ(set.ids, nullptr);
    EXPECT_EQ(set.values, nullptr);
    EXPECT_EQ(set.specs, nullptr);
    EXPECT_EQ(set.infos, nullptr);
}

TEST_F(PropertyBuilderMemory, ASetWithoutItsArraysIsLeftEmptyAndTheRestIsBuilt) {
    // The construction's nothrow array allocations, in order: the device
    // set's five, the string list, the image set's five, the non-image
    // set's five.
    enum Left { kNone, kDevice, kStrings, kImage, kNonImage };
    struct Case {
        int failing;
        Left empty;
    } cases[] = {
        {1, kDevice},    {2, kDevice},    {3, kDevice}, {4, kDevice}, {5, kDevice},
        {6, kStrings},   {7, kImage},     {9, kImage},  {11, kImage}, {12, kNonImage},
        {14, kNonImage}, {16, kNonImage}, {17, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        const LiveCounts start;
        {
            ArmingProtocol camera(script_, c.failing);
            PropertyBuilder builder(camera);
            failNothrowArrayAllocation(0);

            if (c.empty == kDevice) {
                expectEmpty(builder.deviceSet);
            } else {
                ASSERT_EQ(builder.deviceSet.count, 3);
                ASSERT_EQ(builder.deviceSet.values[0].vt, VT_BSTR);
                if (c.empty == kStrings) {
                    EXPECT_EQ(builder.deviceSet.values[0].bstrVal, nullptr)
                        << "no list to keep the firmware string in";
                } else {
                    ASSERT_NE(builder.deviceSet.values[0].bstrVal, nullptr);
                    EXPECT_EQ(std::u16string(builder.deviceSet.values[0].bstrVal), u"FW 1.0");
                }
                EXPECT_EQ(builder.deviceSet.ids[2],
                          static_cast<PROPID>(WIA_DPC_PICTURES_REMAINING));
            }
            if (c.empty == kImage) {
                expectEmpty(builder.imageSet);
            } else {
                ASSERT_EQ(builder.imageSet.count, 20);
                EXPECT_EQ(builder.imageSet.ids[19], static_cast<PROPID>(WIA_IPA_BUFFER_SIZE));
            }
            if (c.empty == kNonImage) {
                expectEmpty(builder.nonImageSet);
            } else {
                ASSERT_EQ(builder.nonImageSet.count, 1);
                EXPECT_EQ(builder.nonImageSet.values[0].lVal, WIA_ITEM_READ);
            }
        }
        EXPECT_EQ(win32::liveBstrCount(), start.bstrs) << "every string freed once";
    }
}

TEST_F(PropertyBuilderMemory, AllocationsAreTheOnesTheTableAbovePlansFor) {
    ArmingProtocol camera(script_, 0);
    PropertyBuilder builder(camera);
    EXPECT_EQ(nothrowArrayAllocationsSinceArmed(), 16)
        << "the failure table counts the allocations of a construction";
}

TEST_F(PropertyBuilderMemory, AStringThatCannotBeMadeIsANullValue) {
    ProtocolDouble camera(script_);
    win32::injectFault(win32::Fault::SysAllocString, 1);
    PropertyBuilder builder(camera);
    win32::injectFault(win32::Fault::SysAllocString, 0);
    ASSERT_EQ(builder.deviceSet.count, 3);
    EXPECT_EQ(builder.deviceSet.values[0].vt, VT_BSTR);
    EXPECT_EQ(builder.deviceSet.values[0].bstrVal, nullptr);
    ASSERT_EQ(builder.imageSet.count, 20);
    EXPECT_EQ(builder.imageSet.values[11].vt, VT_BSTR) << "the extension's string is made";
    EXPECT_NE(builder.addString(u"later"), nullptr) << "only that one string is missing";
}

}  // namespace
}  // namespace cameratest
