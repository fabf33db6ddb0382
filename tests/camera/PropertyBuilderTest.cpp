// The property tables: what each set holds, that two items get the same
// tables, and that every string goes exactly once.
#include <gtest/gtest.h>

#include <cstring>

#include "camera/PropertyBuilder.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/camera/LiveCounts.h"
#include "tests/camera/ProtocolDouble.h"

namespace cameratest {
namespace {

// The script outlives each double made from it, and the starting counts are taken before a test
// has built anything.
class PropertyTables : public ::testing::Test {
protected:
    // The double is local and gone when this returns, so the builder has to take all it wants from
    // the camera in its constructor. The version is set after the double is made but still counts,
    // because the double reads the shared script only when asked.
    std::unique_ptr<PropertyBuilder> make(const char16_t* deviceVersion) {
        ProtocolDouble camera(script_);
        std::destroy_at(&script_->deviceInfo.deviceVersion);
        std::construct_at(&script_->deviceInfo.deviceVersion, deviceVersion);
        return std::make_unique<PropertyBuilder>(camera);
    }

    std::shared_ptr<CameraScript> script_ = std::make_shared<CameraScript>();
    LiveCounts before_;
};

// The arrays of a set are parallel: index i must name the same property in ids and specs, and
// carry the same type in values and infos. An empty set passes without a check.
void expectConsistent(const PropertySet& set) {
    for (LONG i = 0; i < set.count; ++i) {
        EXPECT_EQ(set.specs[i].ulKind, PRSPEC_PROPID);
        EXPECT_EQ(set.specs[i].propid, set.ids[i]);
        EXPECT_EQ(set.infos[i].vt, set.values[i].vt);
    }
}

TEST_F(PropertyTables, DeviceSetHoldsFirmwareAndPictureCounts) {
    for (const char16_t* version : {u"FW 2.10", u""}) {
        // Counted anew for each version; the inner block destroys the builder before the
        // comparison, so a leak is tied to the text that caused it.
        const LiveCounts start;
        {
            auto builder = make(version);
            const PropertySet& set = builder->deviceSet;
            ASSERT_EQ(set.count, 3);
            const PROPID ids[] = {WIA_DPA_FIRMWARE_VERSION, WIA_DPC_PICTURES_TAKEN,
                                  WIA_DPC_PICTURES_REMAINING};
            const char16_t* names[] = {u"Firmware Version", u"Pictures Taken",
                                       u"Pictures Remaining"};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(set.ids[i], ids[i]);
                EXPECT_EQ(std::u16string(set.names[i]), names[i]);
                EXPECT_EQ(set.infos[i].lAccessFlags, WIA_PROP_READ | WIA_PROP_NONE);
            }
            ASSERT_EQ(set.values[0].vt, VT_BSTR);
            // The empty version needs its own branch, since a std::u16string cannot be built from
            // the null pointer expected here.
            if (*version == 0) {
                EXPECT_EQ(set.values[0].bstrVal, nullptr) << "an empty text is a null BSTR";
            } else {
                EXPECT_EQ(std::u16string(set.values[0].bstrVal), version);
            }
            EXPECT_EQ(set.values[1].vt, VT_I4);
            EXPECT_EQ(set.values[2].lVal, 0);
            expectConsistent(set);
        }
        EXPECT_EQ(win32::liveBstrCount(), start.bstrs) << "every string freed once";
    }
}

TEST_F(PropertyTables, ImageSetHoldsTheTwentyPictureProperties) {
    auto builder = make(u"1");
    const PropertySet& set = builder->imageSet;
    // The order of the rows is part of the expectation, because the checks after the loop address
    // properties by index, such as 5 for the time stamp and 10 for the format. The value column is
    // compared only for VT_I4 rows; elsewhere its 0 is a filler.
    struct Row {
        PROPID id;
        const char16_t* name;
        VARTYPE vt;
        LONG value;  // for VT_I4
        ULONG access;
    } rows[] = {
        {WIA_IPA_DATATYPE, u"Data Type", VT_I4, 3, 9},
        {WIA_IPA_DEPTH, u"Bits Per Pixel", VT_I4, 24, 9},
        {WIA_IPA_PIXELS_PER_LINE, u"Pixels Per Line", VT_I4, 0, 9},
        {WIA_IPA_NUMBER_OF_LINES, u"Number of Lines", VT_I4, 0, 9},
        {WIA_IPC_THUMBNAIL, u"Thumbnail Data", VT_VECTOR | VT_UI1, 0, 9},
        {WIA_IPA_ITEM_TIME, u"Item Time Stamp", VT_VECTOR | VT_UI2, 0, 9},
        {WIA_IPC_THUMB_WIDTH, u"Thumbnail Width", VT_I4, 0, 9},
        {WIA_IPC_THUMB_HEIGHT, u"Thumbnail Height", VT_I4, 0, 9},
        {WIA_IPA_PREFERRED_FORMAT, u"Preferred Format", VT_CLSID, 0, 9},
        {WIA_IPA_ITEM_SIZE, u"Item Size", VT_I4, 0, 9},
        {WIA_IPA_FORMAT, u"Format", VT_CLSID, 0, 0x23},
        {WIA_IPA_FILENAME_EXTENSION, u"Filename extension", VT_BSTR, 0, 9},
        {WIA_IPA_TYMED, u"Media Type", VT_I4, TYMED_FILE, 0x23},
        {WIA_IPA_COMPRESSION, u"Compression", VT_I4, 0, 9},
        {WIA_IPA_CHANNELS_PER_PIXEL, u"Channels Per Pixel", VT_I4, 3, 9},
        {WIA_IPA_BITS_PER_CHANNEL, u"Bits Per Channel", VT_I4, 8, 9},
        {WIA_IPA_PLANAR, u"Planar", VT_I4, 0, 9},
        {WIA_IPA_BYTES_PER_LINE, u"Bytes Per Line", VT_I4, 0, 9},
        {WIA_IPA_ACCESS_RIGHTS, u"Access Rights", VT_I4, 0x81, 9},
        {WIA_IPA_BUFFER_SIZE, u"Buffer Size", VT_I4, 65535, 9},
    };
    // Has to stop the test on a mismatch, since the loop uses the set's count to index rows.
    ASSERT_EQ(set.count, static_cast<LONG>(std::size(rows)));
    for (LONG i = 0; i < set.count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set.ids[i], rows[i].id);
        EXPECT_EQ(std::u16string(set.names[i]), rows[i].name);
        EXPECT_EQ(set.values[i].vt, rows[i].vt);
        EXPECT_EQ(set.infos[i].lAccessFlags, rows[i].access);
        if (rows[i].vt == VT_I4) {
            EXPECT_EQ(set.values[i].lVal, rows[i].value);
        }
    }
    expectConsistent(set);
    EXPECT_EQ(set.values[4].caub.cElems, 0u);
    EXPECT_EQ(set.values[5].caui.cElems, 8u);
    // The time stamp is not a copy: the eight 16-bit elements are the builder's createdAt itself,
    // a SYSTEMTIME of 16 bytes. The set can therefore be used only while its builder lives.
    EXPECT_EQ(set.values[5].caui.pElems, reinterpret_cast<USHORT*>(&builder->createdAt));
    EXPECT_GE(builder->createdAt.wYear, 2024);
    EXPECT_TRUE(*set.values[8].puuid == WiaImgFmt_JPEG);
    EXPECT_EQ(set.values[11].bstrVal, nullptr);

    // Rows 10 and 12 have the access value 0x23 and carry a list of permitted values, whose
    // length, default and order are checked here.
    const auto& formats = set.infos[10].ValidVal.ListGuid;
    ASSERT_EQ(formats.cNumList, 4);
    EXPECT_TRUE(formats.Nom == WiaImgFmt_JPEG);
    const GUID expected[] = {WiaImgFmt_JPEG, WiaImgFmt_TIFF, WiaImgFmt_BMP, WiaImgFmt_MEMORYBMP};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(formats.pList[i] == expected[i]) << i;
    }
    const auto& media = set.infos[12].ValidVal.List;
    ASSERT_EQ(media.cNumList, 2);
    EXPECT_EQ(media.Nom, TYMED_FILE);
    // The list pointer is read as LONG, the type of the media property's value.
    const auto* list = reinterpret_cast<const LONG*>(media.pList);
    EXPECT_EQ(list[0], TYMED_FILE);
    EXPECT_EQ(list[1], TYMED_CALLBACK);

    ASSERT_EQ(builder->nonImageSet.count, 1);
    EXPECT_EQ(builder->nonImageSet.ids[0], WIA_IPA_ACCESS_RIGHTS);
    EXPECT_EQ(builder->nonImageSet.values[0].lVal, WIA_ITEM_READ);
}

TEST_F(PropertyTables, StringsGrowFiveAtATime) {
    auto builder = make(u"x");
    // The firmware version and the file name extension.
    EXPECT_EQ(builder->stringCount(), 2);
    EXPECT_EQ(builder->stringCapacity(), 5);
    struct Step {
        int count;
        int capacity;
    } steps[] = {{3, 5}, {4, 5}, {5, 10}, {6, 10}, {9, 10}, {10, 15}};
    // The list grows as soon as it becomes full, not when the next string arrives: the fifth
    // string takes the capacity from 5 to 10 and the tenth from 10 to 15. One slot is thus free
    // after every step.
    int added = 2;
    for (const Step& step : steps) {
        while (added < step.count) {
            EXPECT_NE(builder->addString(u"text"), nullptr);
            ++added;
        }
        EXPECT_EQ(builder->stringCount(), step.count);
        EXPECT_EQ(builder->stringCapacity(), step.capacity) << step.count;
    }
    builder.reset();
    EXPECT_EQ(win32::liveBstrCount(), before_.bstrs);
}

// Both items are filled from one set, as happens with the pictures of a camera.
TEST_F(PropertyTables, TwoItemsGetTheSameTablesAndKeepTheirOwnValues) {
    auto builder = make(u"1");
    PropertySet& set = builder->imageSet;
    BYTE* first = wiaservc::ItemContext::open(nullptr);
    BYTE* second = wiaservc::ItemContext::open(nullptr);
    for (BYTE* item : {first, second}) {
        ASSERT_EQ(wiasSetItemPropNames(item, set.count, set.ids.get(), set.names.get()), S_OK);
        ASSERT_EQ(wiasWriteMultiple(item, set.count, set.specs.get(), set.values.get()), S_OK);
        ASSERT_EQ(wiasSetItemPropAttribs(item, set.count, set.specs.get(), set.infos.get()), S_OK);
        // The write comes between the two fillings on purpose. Had it gone through to the shared
        // table, the second item would start with 4321 and not with 0.
        if (item == first) {
            ASSERT_EQ(wiasWritePropLong(first, WIA_IPA_ITEM_SIZE, 4321), S_OK);
        }
    }
    LONG size = -1;
    EXPECT_EQ(wiasReadPropLong(second, WIA_IPA_ITEM_SIZE, &size, nullptr, TRUE), S_OK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(set.values[9].lVal, 0) << "the builder's table is unchanged";
    GUID format{};
    EXPECT_EQ(wiasReadPropGuid(second, WIA_IPA_FORMAT, &format, nullptr, TRUE), S_OK);
    EXPECT_TRUE(format == WiaImgFmt_JPEG);
    // The items are closed and the builder destroyed before the counts are compared, since each
    // holds something that is counted.
    wiaservc::ItemContext::close(first);
    wiaservc::ItemContext::close(second);
    builder.reset();
    expectBalanced(before_);
}

TEST_F(PropertyTables, ACameraErrorLeavesNothingBehind) {
    // Calls are numbered from 1, so the builder's first question to the camera throws. An object
    // whose constructor throws gets no destructor call, so what it had acquired by then must be
    // released by its members.
    script_->failAtCall = 1;
    ProtocolDouble camera(script_);
    EXPECT_THROW(PropertyBuilder builder(camera), _PTPCommErrors);
    expectBalanced(before_);
}

}  // namespace
}  // namespace cameratest
