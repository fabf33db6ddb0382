/*
 * Checks how camera replies become PTP datasets. Raw reply bytes go through PacketBuffer into
 * StatusRecord or ObjectRecord, and ProtocolDatasets then turns an object record into an
 * ObjectInfo, or fills device and storage info with constants. The record tests build replies byte
 * by byte, so they fix the width and order of the fields. Datasets are filled with stale values
 * first where leftovers from an earlier use must vanish.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/ObjectRecord.h"
#include "protocol/ProtocolDatasets.h"
#include "protocol/StatusRecord.h"

namespace {

std::u16string str(const WideString& text) {
    return text.text();
}

// Copies exactly kDateSize bytes and no terminator, so the argument must have at least that many.
ObjectRecord recordWithDate(const char* date) {
    ObjectRecord record;
    std::memcpy(record.date, date, ObjectRecord::kDateSize);
    return record;
}

// A buffer holding bytes at position 0, as the link leaves a reply's payload.
void load(PacketBuffer& buffer, const std::vector<std::uint8_t>& bytes) {
    // The block is exactly as large as the reply, with no slack behind it. A decoder that reads
    // beyond a short reply therefore leaves the block and gets zeros instead of leftover memory.
    buffer.reserve(static_cast<std::uint32_t>(bytes.size()));
    buffer.setLength(0);
    buffer.putBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    buffer.setLength(0);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Emits eight bytes, highest digit first: 0x00ABCDEF becomes 80 80 8A 8B 8C 8D 8E 8F.
    for (int shift = 28; shift >= 0; shift -= 4) {
        out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0xF)));
    }
}

}  // namespace

TEST(ProtocolDatasets, DateTextBecomesPtpDateTime) {
    struct Case {
        const char* date;  // 15 bytes
        const char16_t* expected;
    };
    // Month, day, year, hour and minute are taken from fixed positions 0, 3, 6, 9 and 12, two
    // characters each; the separators and the last byte are ignored. Only the year is read as a
    // number: up to 75 it means 20xx, from 76 on 19xx, "xx" counts as 0 and " 5" as 5. The other
    // characters are copied unchecked, which is why letters come through. The last literal is
    // split after \xB0 because the hex escape would otherwise swallow the 7.
    const Case cases[] = {
        {"07/12/01 21:39\x01", u"20010712T213900.0"},
        {"07-12-99_21.39Z", u"19990712T213900.0"},
        {"07/12/75 21:39 ", u"20750712T213900.0"},
        {"07/12/76 21:39 ", u"19760712T213900.0"},
        {"07/12/xx 21:39 ", u"20000712T213900.0"},
        {"07/12/ 5 21:39 ", u"20050712T213900.0"},
        {"ab/cd/00 ef:gh ", u"2000abcdTefgh00.0"},
        // Bytes above 0x7F pass through as they stand (the C locale).
        {"\xB0"
         "7/12/01 21:3\xFF ",
         u"2001\u00B0712T213\u00FF00.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(ProtocolDatasets::convertDate(recordWithDate(c.date).date)), c.expected)
            << c.date;
    }
}

TEST(ProtocolDatasets, ObjectInfoFromTheRecord) {
    struct Case {
        std::uint32_t size;
        std::uint32_t width;
        std::uint32_t height;
    };
    // The record has no dimensions, so they are derived from the file size, with the step between
    // 119999 and 120000. The largest value proves that the comparison is unsigned: as a signed
    // number it would be -1 and give 640 by 480.
    const Case cases[] = {
        {0, 640, 480}, {119999, 640, 480}, {120000, 960, 1280}, {0xFFFFFFFF, 960, 1280}};
    for (const Case& c : cases) {
        ObjectRecord record = recordWithDate("07/12/01 21:39 ");
        record.pictureSize = c.size;
        record.thumbnailSize = 4321;
        // Set here and expected as 0 in the result below: the record's protection flag is not
        // passed on to the application.
        record.protection = 1;
        ObjectInfo info;
        // An ObjectInfo may be reused for several pictures, so a field the record cannot supply
        // must be cleared and not left alone.
        info.keywords = WideString(u"stale");
        ProtocolDatasets::fillObjectInfo(info, 0x00010002, record);
        EXPECT_EQ(info.imagePixWidth, c.width) << c.size;
        EXPECT_EQ(info.imagePixHeight, c.height) << c.size;
        EXPECT_EQ(info.objectCompressedSize, c.size);
        EXPECT_EQ(info.thumbCompressedSize, 4321u);
        EXPECT_EQ(info.protectionStatus, 0);
        EXPECT_EQ(info.storageID, 1u);
        EXPECT_EQ(info.format, 0x3801);
        EXPECT_EQ(info.thumbFormat, 0x3808);
        EXPECT_EQ(info.imageBitDepth, 8u);
        // OR-ing the three fields gives zero only if all of them are zero.
        EXPECT_EQ(info.thumbPixWidth | info.thumbPixHeight | info.parentObject, 0u);
        EXPECT_EQ(str(info.filename), u"IMG00002.jpg");
        EXPECT_EQ(str(info.captureDate), u"20010712T213900.0");
        EXPECT_EQ(str(info.modificationDate), u"20010712T213900.0");
        EXPECT_TRUE(info.keywords.isEmpty());
    }
}

TEST(ProtocolDatasets, FileNamesAndPropertyNames) {
    EXPECT_EQ(str(ProtocolDatasets::defaultFileName(1)), u"IMG00001.jpg");
    EXPECT_EQ(str(ProtocolDatasets::defaultFileName(65535)), u"IMG65535.jpg");
    // Only the low 16 bits of the handle go into the name, which keeps the number within five
    // digits: 0x00010002 gives 00002.
    EXPECT_EQ(str(ProtocolDatasets::defaultFileName(0x00010002)), u"IMG00002.jpg");

    struct Case {
        std::uint32_t code;
        const char* name;
    };
    // Codes are cut to 16 bits before the lookup, so 0x15011 finds the same name as 0x5011. 0x4FFF
    // and 0x5020 lie just outside the two ends of the named range.
    const Case cases[] = {{0x5000, "Undefined"}, {0x5006, "RGB Gain"},  {0x5007, "F-Number"},
                          {0x5011, "DateTime"},  {0x15011, "DateTime"}, {0x501F, "CopyrightInfo"},
                          {0x5020, "UNKNOWN"},   {0x4FFF, "UNKNOWN"},   {0, "UNKNOWN"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(ProtocolDatasets::propertyName(c.code), c.name) << std::hex << c.code;
    }
}

TEST(ProtocolDatasets, ConstantDeviceAndStorageInfo) {
    DeviceInfo device;
    device.model = WideString(u"stale");
    // Lists need clearing as much as strings do: these two entries must be gone after the fill.
    device.operationsSupported = {1, 2};
    ProtocolDatasets::fillDeviceInfo(device);
    EXPECT_EQ(device.standardVersion, 1);
    EXPECT_EQ(str(device.vendorExtensionDesc), u"Brenvik-Oltara");
    EXPECT_EQ(str(device.manufacturer), u"Brenvik Oltara");
    EXPECT_EQ(device.captureFormats, std::vector<std::uint16_t>{0x3801});
    EXPECT_EQ(device.imageFormats, std::vector<std::uint16_t>{0x3801});
    EXPECT_TRUE(device.operationsSupported.empty());
    EXPECT_TRUE(device.devicePropertiesSupported.empty());
    EXPECT_TRUE(device.model.isEmpty());
    EXPECT_TRUE(device.deviceVersion.isEmpty());

    StorageInfo storage;
    ProtocolDatasets::fillStorageInfo(storage);
    EXPECT_EQ(storage.storageType, 2);
    EXPECT_EQ(storage.filesystemType, 2);
    EXPECT_EQ(storage.accessCapability, 0);
    EXPECT_EQ(storage.maxCapacity, 0xFFFFFFFFu);
    EXPECT_EQ(storage.freeSpaceInBytes, 0xFFFFFFFFu);
    EXPECT_EQ(storage.freeSpaceInImages, 0xFFFFFFFFu);
    EXPECT_EQ(str(storage.storageDescription), u"Unknown memory type");
    EXPECT_EQ(str(storage.volumeLabel), u"Vol1");
}

TEST(ProtocolRecords, DecodeByWidthsAndReadField11) {
    // The first field is 15 raw bytes, and those after it are digits of one, four or eight bytes.
    // The widths add up to 97, and field 11 starts at offset 40.
    std::vector<std::uint8_t> status(15, 'r');
    status.insert(status.end(), {0x81, 0x82, 0x83});  // fields 2 to 4
    for (int i = 0; i < 4; ++i)
        status.push_back(0x80);  // 5
    status.push_back(0x80);      // 6
    for (int i = 0; i < 8; ++i)
        status.push_back(0x80);  // 7, 8
    status.push_back(0x80);      // 9
    // Fields 10 to 12 get different values, so a wrong width anywhere before them shows up as a
    // shifted or neighbouring number in field 11.
    put32(status, 0x11111111);   // 10
    put32(status, 0x00ABCDEF);   // 11
    put32(status, 0x22222222);   // 12
    status.push_back(0x80);      // 13
    for (int i = 0; i < 5; ++i)
        put32(status, 0x33333333);  // 14 to 18
    ASSERT_EQ(status.size(), StatusRecord::kSize);
    PacketBuffer buffer;
    load(buffer, status);
    const StatusRecord decoded = StatusRecord::decode(buffer);
    EXPECT_EQ(buffer.length(), StatusRecord::kSize);
    EXPECT_EQ(decoded.field2, 1);
    EXPECT_EQ(decoded.field3, 2);
    EXPECT_EQ(decoded.field10, 0x11111111u);
    EXPECT_EQ(decoded.field11, 0x00ABCDEFu);
    // The count argument is the low half of field 11: 0x00ABCDEF gives 0xCDEF.
    EXPECT_EQ(decoded.countArgument(), 0xCDEF);
    EXPECT_EQ(decoded.field18, 0x33333333u);

    std::vector<std::uint8_t> object;
    put32(object, 123456);
    const char date[] = "07/12/01 21:39 ";
    // Stops at 15 to leave out the array's terminating zero, which would shift every later field
    // by one byte.
    object.insert(object.end(), date, date + 15);
    object.insert(object.end(), {0x80, 0x80});
    put32(object, 5000);
    object.insert(object.end(), {0x80, 0x81});  // fields 6, 7 (protected)
    object.insert(object.end(), 8, 0x00);       // 8: skipped raw
    object.push_back(0x80);
    put32(object, 7);
    ASSERT_EQ(object.size(), ObjectRecord::kSize);
    load(buffer, object);
    const ObjectRecord record = ObjectRecord::decode(buffer);
    EXPECT_EQ(buffer.length(), ObjectRecord::kSize);
    EXPECT_EQ(record.pictureSize, 123456u);
    EXPECT_EQ(std::memcmp(record.date, date, 15), 0);
    EXPECT_EQ(record.thumbnailSize, 5000u);
    EXPECT_EQ(record.protection, 1);
    EXPECT_EQ(record.field10, 7u);
}

TEST(ProtocolRecords, GarbageAndShortRepliesDecodeToNumbers) {
    // Decoding has no failure result, so any reply has to yield some numbers. Three bytes of 0x8F
    // make a picture size of 0xFFF00000, since the missing digits are the low ones; the single
    // 0x03 makes 0x30000000.
    const std::vector<std::vector<std::uint8_t>> replies = {
        std::vector<std::uint8_t>(StatusRecord::kSize, 0xFF),
        std::vector<std::uint8_t>(StatusRecord::kSize, 0x00),
        std::vector<std::uint8_t>(3, 0x8F),  // far too short: the rest reads as zero
        std::vector<std::uint8_t>(1, 0x03),
    };
    for (const auto& reply : replies) {
        PacketBuffer buffer;
        load(buffer, reply);
        const StatusRecord status = StatusRecord::decode(buffer);
        // The first decode has moved the cursor, so the reply is loaded again to start the second
        // at 0.
        load(buffer, reply);
        const ObjectRecord object = ObjectRecord::decode(buffer);
        ObjectInfo info;
        ProtocolDatasets::fillObjectInfo(info, 1, object);
        EXPECT_EQ(info.objectCompressedSize, object.pictureSize);
        // The expected width follows the decoded size, because the point is that both agree,
        // whatever number the garbage produced.
        EXPECT_EQ(info.imagePixWidth, object.pictureSize >= 120000 ? 960u : 640u);
        EXPECT_EQ(str(info.filename), u"IMG00001.jpg");
        // Field 11 starts at offset 40 and the thumbnail size at 25, both wholly beyond the one or
        // three bytes received.
        if (reply.size() < 8) {
            EXPECT_EQ(status.field11, 0u);
            EXPECT_EQ(object.thumbnailSize, 0u);
        }
    }
}
