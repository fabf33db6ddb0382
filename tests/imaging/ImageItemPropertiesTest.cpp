// A picture item's properties as the camera model writes them, on a protocol
// double that describes pictures the framed protocol cannot (geometry,
// formats, file names, thumbnail kinds), with real JPEG thumbnails whose
// pixels must equal djpeg's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "camera/ItemTimeStamp.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/camera/CameraFixture.h"
#include "tests/imaging/PictureTools.h"

namespace imagingtest {
namespace {

// A linear congruential generator from a fixed seed, so every call with the same count gives the
// same bytes and a failure can be repeated. The byte comes from bits 16 to 23 because the low bits
// of such a generator repeat after very few steps. The first state is 3554416254, whose upper half
// is 54236, and its low byte gives 220.
Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    std::uint32_t state = 12345;
    for (BYTE& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<BYTE>(state >> 16);
    }
    return bytes;
}

// The tests script the camera first, then call start() and build(), look a picture's context up in
// the tree and pass it to initImageInformation. The static read helpers look straight into the
// item's property table and cause no camera traffic; readByApplication goes through the driver,
// which may fetch. Keeping the two apart is what lets a test say when a thumbnail was fetched.
class ImageItemPropertiesTest : public cameratest::CameraTest {
protected:
    // A picture on storage 1; the thumbnail bytes are the camera's.
    ObjectInfo& addPicture(std::uint32_t handle, std::uint16_t format, const std::u16string& name,
                           std::uint32_t size, std::uint16_t thumbFormat, const Bytes& thumbnail) {
        // The object has to be registered before the record is filled in, because the lines below
        // look it up by handle and overwrite its picture and thumbnail fields.
        script_->addObject(1, handle, name, format, size);
        ++script_->numObjects;  // the camera's count matches what was listed
        ObjectInfo& info = script_->objects[handle];
        info.imagePixWidth = 640;
        info.imagePixHeight = 480;
        info.thumbFormat = thumbFormat;
        // The announced size is taken from the data, so record and thumbnail agree by default. A
        // test that wants them to disagree changes the record through the returned reference, as
        // the claim of 0xFFFFFFFF does.
        info.thumbCompressedSize = static_cast<std::uint32_t>(thumbnail.size());
        script_->thumbnails[handle] = thumbnail;
        return info;
    }
    // Searches the pictures of this tree by handle. A miss records a failure without ending the
    // test, so the caller goes on with a null context. After a new build() the context has to be
    // looked up again in the new tree.
    BYTE* contextOf(const cameratest::Tree& tree, std::uint32_t handle) {
        for (const auto& entry : tree.pictures()) {
            if (entry.handle == handle) {
                return entry.context;
            }
        }
        ADD_FAILURE() << "no item for handle " << handle;
        return nullptr;
    }

    // The result code is dropped: when nothing is read the value keeps its zero type, VT_EMPTY,
    // and the typed helpers below turn that into their own default. The caller owns what comes
    // back and has to clear it.
    static PROPVARIANT read(BYTE* context, PROPID id) {
        PROPVARIANT value{};
        wiaservc::ItemContext::find(context)->properties().read(id, &value, nullptr);
        return value;
    }
    // A property of another type, or none, gives -999 and not 0, because several tests expect a
    // real 0, such as the width of a thumbnail that could not be decoded.
    static LONG readLong(BYTE* context, PROPID id) {
        PROPVARIANT value = read(context, id);
        const LONG result = value.vt == VT_I4 ? value.lVal : -999;
        PropVariantClear(&value);
        return result;
    }
    // The GUID is copied out before the clear, which frees the memory that puuid points to.
    static GUID readGuid(BYTE* context, PROPID id) {
        PROPVARIANT value = read(context, id);
        const GUID result = value.vt == VT_CLSID ? *value.puuid : GUID_NULL;
        PropVariantClear(&value);
        return result;
    }
    // The text is copied before the clear frees the string. A missing property, a null string and
    // an empty one all come back as empty text.
    static std::u16string readText(BYTE* context, PROPID id) {
        PROPVARIANT value = read(context, id);
        std::u16string result =
            value.vt == VT_BSTR && value.bstrVal != nullptr ? value.bstrVal : u"";
        PropVariantClear(&value);
        return result;
    }
    // Accepts just a vector of bytes and copies its elements before the clear frees them; any
    // other type gives an empty result, which is how the tests recognise a thumbnail that is not
    // there.
    static Bytes readBytes(BYTE* context, PROPID id) {
        PROPVARIANT value = read(context, id);
        Bytes result;
        if (value.vt == (VT_VECTOR | VT_UI1)) {
            result.assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
        }
        PropVariantClear(&value);
        return result;
    }
    // Returns the words in the order SYSTEMTIME lays them out, with the day of the week third,
    // between month and day.
    static std::vector<WORD> readTime(BYTE* context) {
        PROPVARIANT value = read(context, WIA_IPA_ITEM_TIME);
        std::vector<WORD> result;
        if (value.vt == (VT_VECTOR | VT_UI2)) {
            result.assign(value.caui.pElems, value.caui.pElems + value.caui.cElems);
        }
        PropVariantClear(&value);
        return result;
    }
    // The application reads a property: the driver refreshes it first.
    HRESULT readByApplication(BYTE* context, PROPID id) {
        // The property is named by its number, not by a string. The call returns a result code and
        // no value, so a test follows it with one of the read helpers to see what the driver left
        // in the table.
        PROPSPEC spec{};
        spec.ulKind = PRSPEC_PROPID;
        spec.propid = id;
        return camera_->readItemProperties(context, 0, 1, &spec);
    }
    // The application chooses a format; the front then asks for the item size.
    HRESULT chooseFormat(BYTE* context, const GUID& format) {
        // PROPVARIANT holds a pointer to a GUID that is not const, hence the local copy. The value
        // must not be cleared afterwards: the pointer refers to the stack, and PropVariantClear
        // would try to free it.
        GUID chosen = format;
        PROPVARIANT value{};
        value.vt = VT_CLSID;
        value.puuid = &chosen;
        wiaservc::ItemContext::find(context)->properties().writeByApplication(WIA_IPA_FORMAT,
                                                                              value);
        return camera_->updateItemSize(context);
    }

    // The working place handed to the helpers that run cjpeg, djpeg and the TIFF tool. The
    // framework builds a new fixture for each test, so each has its own Scratch.
    Scratch scratch_;
};

// Follows one picture from listing to format choice. The thumbnail is read twice, before and after
// the application's read, to show that initialising the item leaves it empty and that the read is
// what fills it.
TEST_F(ImageItemPropertiesTest, AJpegPictureGetsGeometryFormatTimeThumbnailAndSize) {
    const Bytes thumbnail = cjpeg(scratch_, testPixels(160, 120, 9), "");
    ObjectInfo& info = addPicture(5, 0x3801, u"DSC00001.JPG", 250000, 0x3808, thumbnail);
    // Replaces the fixture's 640 x 480, so the values expected below can come from nothing but
    // this record.
    info.imagePixWidth = 1280;
    info.imagePixHeight = 960;
    info.captureDate = WideString(u"20021231T235900.0");
    start();
    auto tree = build();
    BYTE* context = contextOf(*tree, 5);
    ASSERT_EQ(camera_->initImageInformation(context), S_OK);
    EXPECT_EQ(script_->count("getThumb"), 0) << "no thumbnail before it is read";
    EXPECT_TRUE(readBytes(context, WIA_IPC_THUMBNAIL).empty());
    ASSERT_EQ(readByApplication(context, WIA_IPC_THUMBNAIL), S_OK);

    // The line length is derived: 1280 pixels of 3 bytes are 3840. The thumbnail's 160 and 120 are
    // the dimensions of the JPEG encoded above, and the item size is the camera's own figure for
    // the compressed file.
    struct Expected {
        PROPID id;
        LONG value;
    } longs[] = {
        {WIA_IPA_PIXELS_PER_LINE, 1280}, {WIA_IPA_NUMBER_OF_LINES, 960},
        {WIA_IPA_BYTES_PER_LINE, 3840},  {WIA_IPA_DEPTH, 24},
        {WIA_IPA_DATATYPE, 3},           {WIA_IPA_ITEM_SIZE, 250000},
        {WIA_IPC_THUMB_WIDTH, 160},      {WIA_IPC_THUMB_HEIGHT, 120},
    };
    for (const Expected& e : longs) {
        EXPECT_EQ(readLong(context, e.id), e.value) << "property " << e.id;
    }
    EXPECT_EQ(readGuid(context, WIA_IPA_FORMAT), WiaImgFmt_JPEG);
    EXPECT_EQ(readGuid(context, WIA_IPA_PREFERRED_FORMAT), WiaImgFmt_JPEG);
    EXPECT_EQ(readText(context, WIA_IPA_FILENAME_EXTENSION), u"");
    // The third word is the day of the week counted from Sunday as 0: 31 December 2002 was a
    // Tuesday, so 2. It is not in the camera's text and has to be calculated.
    EXPECT_EQ(readTime(context), (std::vector<WORD>{2002, 12, 2, 31, 23, 59, 0, 0}));
    EXPECT_TRUE(readBytes(context, WIA_IPC_THUMBNAIL) == bgrRows(djpeg(scratch_, thumbnail), true))
        << "thumbnail pixels differ from djpeg's, bottom-up in blue-green-red";
    // The call also fills in the valid values, which may own memory, so they are cleared although
    // the access flags alone are of interest here.
    ULONG access = 0;
    PROPVARIANT valid{};
    wiaservc::ItemContext::find(context)->properties().attributes(WIA_IPA_FORMAT, &access, &valid);
    PropVariantClear(&valid);
    EXPECT_NE(access & WIA_PROP_WRITE, 0u) << "attributes set: the format can be chosen";

    // Taken before the two format choices, so the comparison at the end covers both. As a bitmap
    // the item is 3840 x 960 bytes of rows and 54 of headers, 3686454; going back to JPEG restores
    // 250000 from what the item already knows.
    const int objectInfoCalls = script_->count("getObjectInfo");
    EXPECT_EQ(chooseFormat(context, WiaImgFmt_BMP), S_OK);
    EXPECT_EQ(readLong(context, WIA_IPA_ITEM_SIZE), 3686454);
    EXPECT_EQ(chooseFormat(context, WiaImgFmt_JPEG), S_OK);
    EXPECT_EQ(readLong(context, WIA_IPA_ITEM_SIZE), 250000);
    EXPECT_EQ(script_->count("getObjectInfo"), objectInfoCalls) << "no new camera exchange";
}

TEST_F(ImageItemPropertiesTest, ItemSizeByFormatAndTheCamerasSizeFetchedOnlyWhenUnknown) {
    addPicture(5, 0x3801, u"DSC00001.JPG", 250000, 0x3808, cjpeg(scratch_, testPixels(8, 8), ""));
    start();
    auto tree = build();
    BYTE* context = contextOf(*tree, 5);
    ASSERT_EQ(camera_->initImageInformation(context), S_OK);
    // Values far from the picture's real 640 x 480 show that a bitmap's size is worked out from
    // the item's properties: 7 rows of 30 bytes and 54 bytes of headers give 264. The camera's
    // record would give a far larger number.
    ASSERT_EQ(wiasWritePropLong(context, WIA_IPA_BYTES_PER_LINE, 30), S_OK);
    ASSERT_EQ(wiasWritePropLong(context, WIA_IPA_NUMBER_OF_LINES, 7), S_OK);
    // Two sizes are kept apart on purpose. In the case of a known JPEG size the item holds 250000
    // while the camera would now say 9999, so a result of 250000 with no calls shows that the
    // stored size was used.
    struct Case {
        const char* what;
        const GUID* format;
        std::uint32_t knownSize;   // the item's context before the call
        std::uint32_t cameraSize;  // what the camera says now
        LONG itemSize;
        std::vector<std::string> calls;
    } cases[] = {
        {"memory bitmap: rows and headers", &WiaImgFmt_MEMORYBMP, 0, 250000, 7 * 30 + 54, {}},
        {"bitmap: rows and headers", &WiaImgFmt_BMP, 0, 250000, 7 * 30 + 54, {}},
        {"JPEG of a known size", &WiaImgFmt_JPEG, 250000, 9999, 250000, {}},
        // The picture listed, so the camera's record keeps its identity.
        {"JPEG of size 0: asked again", &WiaImgFmt_JPEG, 0, 250000, 250000, {"getObjectInfo 5"}},
        {"TIFF of size 0: asked again", &WiaImgFmt_TIFF, 0, 250000, 250000, {"getObjectInfo 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for every case because a fetch stores its result here; without this the TIFF
        // case would find the 250000 left by the JPEG case and ask for nothing.
        camera_->getItemContext(context)->objectSize = c.knownSize;
        script_->objects[5].objectCompressedSize = c.cameraSize;
        // Marks the end of the call log before the format is chosen, so that what build() and
        // earlier cases exchanged with the camera is left out of the comparison.
        const std::size_t first = script_->calls.size();
        EXPECT_EQ(chooseFormat(context, *c.format), S_OK);
        EXPECT_EQ(readLong(context, WIA_IPA_ITEM_SIZE), c.itemSize);
        EXPECT_EQ(callsSince(first), c.calls);
    }
    // The last case began with 0 in the context, so this value can come only from its fetch.
    EXPECT_EQ(camera_->getItemContext(context)->objectSize, 250000u) << "the size fetched is kept";
}

// Formats with a matching image GUID leave the extension empty; the others become
// WiaImgFmt_UNDEFINED and take the extension from the file name. It starts after the first dot,
// not the last: ARCHIVE.TAR.GZ gives TAR.GZ. A name without a dot gives an empty one.
TEST_F(ImageItemPropertiesTest, TheCameraFormatGivesTheItemFormatAndExtension) {
    const Bytes thumbnail = cjpeg(scratch_, testPixels(16, 12), "");
    struct Case {
        std::uint16_t format;
        std::u16string name;
        const GUID* expected;
        std::u16string extension;
    } cases[] = {
        {0x3801, u"A.JPG", &WiaImgFmt_JPEG, u""},
        {0x3808, u"B.JPG", &WiaImgFmt_JPEG, u""},
        {0x3802, u"C.TIF", &WiaImgFmt_TIFF, u""},
        {0x380D, u"D.TIF", &WiaImgFmt_TIFF, u""},
        {0x3807, u"DSC00042.GIF", &WiaImgFmt_UNDEFINED, u"GIF"},
        {0x380A, u"ARCHIVE.TAR.GZ", &WiaImgFmt_UNDEFINED, u"TAR.GZ"},
        {0x3807, u"NODOT", &WiaImgFmt_UNDEFINED, u""},
    };
    std::uint32_t handle = 1;
    for (const Case& c : cases) {
        // Handles are given out in table order from 1, and the second loop counts through them
        // again in the same order, which is what ties a case to its picture.
        addPicture(handle++, c.format, c.name, 1000, 0x3808, thumbnail);
    }
    start();
    auto tree = build();
    handle = 1;
    for (const Case& c : cases) {
        // Narrows the name one character at a time, which is enough for the trace because the
        // names in the table are plain ASCII.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        [&] {  // a failed ASSERT ends this case only
            // The handle is advanced in the first statement, ahead of the first ASSERT, so a case
            // that ends early does not shift the later cases onto the wrong pictures.
            BYTE* context = contextOf(*tree, handle++);
            ASSERT_EQ(camera_->initImageInformation(context), S_OK);
            EXPECT_EQ(readGuid(context, WIA_IPA_FORMAT), *c.expected);
            EXPECT_EQ(readGuid(context, WIA_IPA_PREFERRED_FORMAT), *c.expected);
            EXPECT_EQ(readText(context, WIA_IPA_FILENAME_EXTENSION), c.extension);
        }();
    }
}

// All the pictures sit in one listing, good thumbnails next to bad ones. Every case expects the
// same ordinary properties and then splits on whether a thumbnail can be had.
TEST_F(ImageItemPropertiesTest, ThumbnailsByKind) {
    // 160 × 120 raw pixels of random bytes, so that a reversed buffer or
    // swapped red and blue show; and the same followed by 7 bytes that are
    // no row.
    const Bytes raw = randomBytes(160 * 3 * 120);
    Bytes rawWithTail = raw;
    rawWithTail.insert(rawWithTail.end(), {1, 2, 3, 4, 5, 6, 7});
    const Bytes large = cjpeg(scratch_, testPixels(640, 480, 2), "");
    const Bytes tiffData = tiff(scratch_, testPixels(16, 16), "");
    // The raw sizes go into the camera's record and matter for raw pixels, where the data carries
    // no dimensions of its own. The last two fields are the size expected in the properties.
    struct Case {
        const char* what;
        std::uint16_t thumbFormat;
        Bytes data;
        std::uint32_t rawWidth;
        std::uint32_t rawHeight;
        // Says whether a thumbnail can be made, not what the read returns: the application's read
        // gives S_OK in every case, and E_FAIL here selects the checks for an empty thumbnail of
        // size 0 x 0.
        HRESULT result;
        LONG width;
        LONG height;
    } cases[] = {
        {"raw pixels", 0x3804, raw, 160, 120, S_OK, 160, 120},
        {"raw pixels and 7 bytes more", 0x3804, rawWithTail, 160, 120, S_OK, 160, 120},
        {"raw pixels shorter than they claim", 0x3804, Bytes(raw.begin(), raw.end() - 1), 160, 120,
         E_FAIL, 0, 0},
        {"JPEG of 640 x 480, reduced by 4", 0x3801, large, 0, 0, S_OK, 160, 120},
        {"0x380D that is not a JPEG", 0x380D, tiffData, 0, 0, E_FAIL, 0, 0},
        {"unsupported kind", 0x3800, large, 0, 0, E_FAIL, 0, 0},
        {"3000 random bytes", 0x3801, randomBytes(3000), 0, 0, E_FAIL, 0, 0},
        // 3 x width x height is 2^64 + 1658: a product that wraps is no size.
        {"raw sizes whose product wraps", 0x3804, Bytes(3000), 2151770574u, 2857607017u, E_FAIL, 0,
         0},
        {"no bytes at all", 0x3801, Bytes{}, 0, 0, E_FAIL, 0, 0},
    };
    std::uint32_t handle = 1;
    for (const Case& c : cases) {
        // The raw cases turn on the byte count: 160 x 3 x 120 is 57600, so one byte less is
        // refused and seven more are accepted. The wrapped product would be 1658, which 3000 bytes
        // seem to satisfy, so the size has to be calculated without overflow.
        ObjectInfo& info = addPicture(handle++, 0x3801, u"P.JPG", 5000, c.thumbFormat, c.data);
        info.thumbPixWidth = c.rawWidth;
        info.thumbPixHeight = c.rawHeight;
    }
    start();
    auto tree = build();
    handle = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            BYTE* context = contextOf(*tree, handle++);
            // Whatever the thumbnail, the picture is listed with its properties.
            EXPECT_EQ(camera_->initImageInformation(context), S_OK);
            EXPECT_EQ(readGuid(context, WIA_IPA_FORMAT), WiaImgFmt_JPEG);
            EXPECT_EQ(readLong(context, WIA_IPA_ITEM_SIZE), 5000);
            // The width set by addPicture, there to show that a bad thumbnail does not disturb the
            // picture's own geometry.
            EXPECT_EQ(readLong(context, WIA_IPA_PIXELS_PER_LINE), 640);
            // A thumbnail that cannot be had is not the read's failure: the
            // picture stays usable, its thumbnail empty.
            EXPECT_EQ(readByApplication(context, WIA_IPC_THUMBNAIL), S_OK);
            if (c.result != S_OK) {
                EXPECT_TRUE(readBytes(context, WIA_IPC_THUMBNAIL).empty());
                EXPECT_EQ(readLong(context, WIA_IPC_THUMB_WIDTH), 0);
                EXPECT_EQ(readLong(context, WIA_IPC_THUMB_HEIGHT), 0);
                return;
            }
            EXPECT_EQ(readLong(context, WIA_IPC_THUMB_WIDTH), c.width);
            EXPECT_EQ(readLong(context, WIA_IPC_THUMB_HEIGHT), c.height);
            const Bytes pixels = readBytes(context, WIA_IPC_THUMBNAIL);
            // Raw pixels are compared with rows put together here, since there is no JPEG for
            // djpeg to decode. The other branch is reached by the reduced JPEG alone, as the
            // remaining cases have returned above.
            if (c.thumbFormat == 0x3804) {
                // Row order reversed, each row's bytes as they came; whatever
                // follows the rows stays where it was.
                const size_t rowBytes = c.rawWidth * 3;
                Bytes expected;
                // The test looks at the unsigned counter before lowering it, so the body sees 119
                // down to 0 and the loop ends there. A condition of row >= 0 would hold for ever.
                for (size_t row = c.rawHeight; row-- > 0;) {
                    expected.insert(expected.end(),
                                    c.data.begin() + static_cast<long>(row * rowBytes),
                                    c.data.begin() + static_cast<long>((row + 1) * rowBytes));
                }
                // Appends what lies beyond the last row: the 7 extra bytes in one case, nothing
                // where the data is exactly 57600 bytes long.
                expected.insert(expected.end(),
                                c.data.begin() + static_cast<long>(c.rawHeight * rowBytes),
                                c.data.end());
                EXPECT_TRUE(pixels == expected) << "the last row comes first, every byte in place";
            } else {
                ASSERT_EQ(pixels.size(), static_cast<size_t>(c.width * 3 * c.height));
                // djpeg is given the same reduction, 4, so both sides scale inside the JPEG
                // decoder: 640 x 480 becomes 160 x 120. Shrinking a full-size picture by other
                // means would not give equal bytes.
                EXPECT_TRUE(pixels == bgrRows(djpeg(scratch_, c.data, 4), true));
            }
        }();
    }
}

// Items are built without their thumbnails: a listing holds no pixels. The
// first read of the thumbnail or its size fetches and decodes it; later reads
// find it in place.
TEST_F(ImageItemPropertiesTest, TheThumbnailIsFetchedOnceAndOnlyWhenRead) {
    const Bytes thumbnail = cjpeg(scratch_, testPixels(160, 120, 3), "");
    addPicture(1, 0x3801, u"A.JPG", 9000, 0x3801, thumbnail);
    // These bytes can be fetched but not decoded, so the fetch is counted although no thumbnail
    // comes of it.
    addPicture(2, 0x3801, u"B.JPG", 9000, 0x3801, randomBytes(3000));
    // A record claiming 4 GB of thumbnail: never asked for, nothing reserved.
    addPicture(3, 0x3801, u"C.JPG", 9000, 0x3801, thumbnail).thumbCompressedSize = 0xFFFFFFFF;
    start();
    auto tree = build();
    BYTE* good = contextOf(*tree, 1);
    BYTE* broken = contextOf(*tree, 2);
    BYTE* claimed = contextOf(*tree, 3);
    ASSERT_EQ(camera_->initImageInformation(good), S_OK);
    ASSERT_EQ(camera_->initImageInformation(broken), S_OK);
    ASSERT_EQ(camera_->initImageInformation(claimed), S_OK);
    EXPECT_EQ(script_->count("getThumb"), 0);
    // The picture's size is a property the driver can give without the thumbnail; a fetch here
    // would make every look at an item cost a transfer.
    EXPECT_EQ(readByApplication(good, WIA_IPA_ITEM_SIZE), S_OK);
    EXPECT_EQ(script_->count("getThumb"), 0) << "other properties fetch no thumbnail";
    // The steps build on each other, since the count runs on through the table. The first read of
    // the good picture brings it to 1, the first of the broken one to 2, and the picture with the
    // oversized claim leaves it there.
    struct Step {
        BYTE* context;
        PROPID id;
        HRESULT result;
        int thumbnailsFetched;  // in all, after the step
    } steps[] = {
        {good, WIA_IPC_THUMB_WIDTH, S_OK, 1},    {good, WIA_IPC_THUMB_HEIGHT, S_OK, 1},
        {good, WIA_IPC_THUMBNAIL, S_OK, 1},      {broken, WIA_IPC_THUMB_WIDTH, S_OK, 2},
        {broken, WIA_IPC_THUMBNAIL, S_OK, 2},  // a thumbnail not had is not asked for again
        {broken, WIA_IPC_THUMB_HEIGHT, S_OK, 2}, {claimed, WIA_IPC_THUMBNAIL, S_OK, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        EXPECT_EQ(readByApplication(step.context, step.id), step.result);
        EXPECT_EQ(script_->count("getThumb"), step.thumbnailsFetched);
    }
    EXPECT_EQ(readLong(good, WIA_IPC_THUMB_WIDTH), 160);
    EXPECT_EQ(readLong(good, WIA_IPC_THUMB_HEIGHT), 120);
    EXPECT_TRUE(readBytes(good, WIA_IPC_THUMBNAIL) == bgrRows(djpeg(scratch_, thumbnail), true));
    EXPECT_TRUE(readBytes(broken, WIA_IPC_THUMBNAIL).empty());
    EXPECT_EQ(readLong(broken, WIA_IPC_THUMB_WIDTH), 0);

    // A new listing tries again, once.
    tree = build();
    // The earlier pointer belonged to the tree just replaced. The new item has no memory of the
    // failed decode, so its first read fetches again and the total goes from 2 to 3; the second
    // read adds nothing.
    broken = contextOf(*tree, 2);
    ASSERT_EQ(camera_->initImageInformation(broken), S_OK);
    EXPECT_EQ(readByApplication(broken, WIA_IPC_THUMBNAIL), S_OK);
    EXPECT_EQ(readByApplication(broken, WIA_IPC_THUMBNAIL), S_OK);
    EXPECT_EQ(script_->count("getThumb"), 3);
}

// The property list is compared as a whole, so one extra property on a file or folder fails the
// test just as a missing one would.
TEST_F(ImageItemPropertiesTest, ItemsThatAreNotPicturesGetOnlyTheirAccessRights) {
    start();
    struct Case {
        const char* what;
        LONG flags;
        LONG access;
    } cases[] = {
        {"file", WiaItemTypeFile, 0x81},
        {"folder", WiaItemTypeFolder, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            BSTR name = SysAllocString(u"Other");
            IWiaDrvItem* item = nullptr;
            // The items are made by hand because the camera's tree is not used here. The same
            // string serves as name and full name, and it is freed once the item has been created.
            ASSERT_EQ(wiasCreateDrvItem(c.flags, name, name, &miniDriver_, 8, nullptr, &item),
                      S_OK);
            SysFreeString(name);
            BYTE* context = wiaservc::ItemContext::open(item);
            EXPECT_EQ(camera_->initImageInformation(context), S_OK);
            EXPECT_EQ(wiaservc::ItemContext::find(context)->properties().ids(),
                      std::vector<PROPID>{WIA_IPA_ACCESS_RIGHTS});
            EXPECT_EQ(readLong(context, WIA_IPA_ACCESS_RIGHTS), c.access);
            // The context was opened on the item, so it is closed while the item still exists and
            // the reference is released after it.
            wiaservc::ItemContext::close(context);
            item->Release();
        }();
    }
}

TEST_F(ImageItemPropertiesTest, FailuresLeaveTheItemWithoutItsAttributes) {
    addPicture(5, 0x3801, u"A.JPG", 1000, 0x3808, cjpeg(scratch_, testPixels(8, 8), ""));
    start();
    auto tree = build();
    BYTE* context = contextOf(*tree, 5);
    EXPECT_EQ(camera_->initImageInformation(nullptr), E_INVALIDARG);
    // Calls are counted from 1. With size() calls already made, size() + 1 names the next one,
    // which initImageInformation is about to send.
    script_->failAtCall = static_cast<int>(script_->calls.size()) + 1;  // getObjectInfo
    EXPECT_EQ(camera_->initImageInformation(context), E_FAIL);
    // A 0 and not -999: the property is there as a number and holds its initial value, so the
    // failed call wrote no width.
    EXPECT_EQ(readLong(context, WIA_IPA_PIXELS_PER_LINE), 0) << "the table's value stays";
    // The second camera below runs on the same script; with the failure still armed, its E_FAIL
    // could have come from the camera exchange.
    script_->failAtCall.reset();

    // This camera is constructed and nothing more, so it has never been given the services that
    // start() set up for camera_, although the item it is handed is a real one.
    PtpCamera withoutWia(cameratest::factoryFor(script_));
    EXPECT_EQ(withoutWia.initImageInformation(context), E_FAIL) << "no property tables";
}

// Missing parts are accepted from the end backwards: no seconds means 0 and no time means
// midnight. A part that is there but impossible turns the whole result into zeros, so a caller
// never gets a date that is half right.
TEST(ItemTimeStampTest, CaptureDatesBecomeSystemTimes) {
    struct Case {
        const char16_t* date;
        std::vector<WORD> fields;  // year, month, day of week, day, hour, minute, second, ms
    } cases[] = {
        {u"20021231T235900.0", {2002, 12, 2, 31, 23, 59, 0, 0}},
        {u"19700101T000000", {1970, 1, 4, 1, 0, 0, 0, 0}},
        {u"20000229T120000", {2000, 2, 2, 29, 12, 0, 0, 0}},
        {u"20021231T2359", {2002, 12, 2, 31, 23, 59, 0, 0}},  // seconds missing: 0
        {u"20021231", {2002, 12, 2, 31, 0, 0, 0, 0}},         // no time: midnight
        // Dates of no real moment are unknown: every element 0.
        {u"2002", {0, 0, 0, 0, 0, 0, 0, 0}},               // month and day missing
        {u"20O21231T2359", {0, 0, 0, 0, 0, 0, 0, 0}},      // "20O2" is no year
        {u"20-1-1-1T-1-100.0", {0, 0, 0, 0, 0, 0, 0, 0}},  // date bytes -1/-1/-1 -1:-1
        {u"20750230T235900.0", {0, 0, 0, 0, 0, 0, 0, 0}},  // 02/30/75
        {u"20010229T120000", {0, 0, 0, 0, 0, 0, 0, 0}},    // 2001 was no leap year
        {u"19000229T120000", {0, 0, 0, 0, 0, 0, 0, 0}},    // nor was 1900
        {u"20021331T120000", {0, 0, 0, 0, 0, 0, 0, 0}},    // month 13
        {u"20021200T120000", {0, 0, 0, 0, 0, 0, 0, 0}},    // day 0
        {u"20021231T240000", {0, 0, 0, 0, 0, 0, 0, 0}},    // hour 24
        {u"20021231T236000", {0, 0, 0, 0, 0, 0, 0, 0}},    // minute 60
        {u"20021231T235960", {0, 0, 0, 0, 0, 0, 0, 0}},    // second 60
        {u"20021231X235900", {0, 0, 0, 0, 0, 0, 0, 0}},    // no T before the time
        {u"20021231T2", {0, 0, 0, 0, 0, 0, 0, 0}},         // an hour of one digit
        {u"16001231T235900", {0, 0, 0, 0, 0, 0, 0, 0}},    // before SYSTEMTIME's years
    };
    for (const Case& c : cases) {
        // The date is a plain pointer, so its length comes from char_traits, which looks for the
        // terminating zero. The cast down to char works because the dates are ASCII.
        SCOPED_TRACE(std::string(c.date, c.date + std::char_traits<char16_t>::length(c.date)));
        const SYSTEMTIME t = itemTimeStamp(WideString(c.date));
        EXPECT_EQ((std::vector<WORD>{t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute,
                                     t.wSecond, t.wMilliseconds}),
                  c.fields);
    }
    SYSTEMTIME before{};
    GetSystemTime(&before);
    // Compares the coarse fields with the clock; hours and minutes have their own test below,
    // under a shifted time zone.
    const SYSTEMTIME now = itemTimeStamp(WideString());
    EXPECT_EQ(now.wYear, before.wYear) << "an empty date gives the current UTC time";
    EXPECT_EQ(now.wDayOfWeek, before.wDayOfWeek);
    EXPECT_EQ(dayOfWeek(2024, 13, 1), 3) << "1 January 2025 was a Wednesday";
}

// Weekdays repeat after 400 years, since 146097 days are exactly 20871 weeks; that is why 1 March
// falls on 3 in each multiple of 400, year 0 and negative years included.
TEST(ItemTimeStampTest, DaysOfTheWeekOnEraAndYearBoundaries) {
    // Signed and wide, because months and days may lie outside their range. Month 0 of 2025 is
    // December 2024, month -11 is January 2024, month 25 is January 2027, and day 0 of March is 28
    // February.
    struct Case {
        long year;
        long month;
        long day;
        WORD weekday;
    } cases[] = {
        // Years that are whole multiples of the 400-year cycle.
        {2000, 3, 1, 3},
        {2400, 3, 1, 3},
        {1600, 3, 1, 3},
        {0, 3, 1, 3},
        {-400, 3, 1, 3},
        {2001, 1, 1, 1},  // counted from March of a multiple
        {1, 1, 1, 1},
        {2000, 1, 1, 6},
        // Months and days outside their range count on.
        {2025, 0, 1, 0},
        {2025, -11, 1, 1},
        {2025, -23, 1, 0},
        {2025, 25, 1, 5},
        {2024, 13, 1, 3},
        {2025, 3, 0, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dayOfWeek(c.year, c.month, c.day), c.weekday)
            << c.year << "-" << c.month << "-" << c.day;
    }
    // The same day reached through the date text, which ties the calculation to what itemTimeStamp
    // stores.
    const SYSTEMTIME march = itemTimeStamp(WideString(u"20000301T000000"));
    EXPECT_EQ(march.wDayOfWeek, 3) << "1 March 2000 was a Wednesday";
}

// Sets TZ for its life and puts the previous zone back.
class ZoneSetting {
public:
    // The old value is copied into a string before TZ is changed, because the pointer from getenv
    // may no longer be valid after setenv. tzset makes the C library take up the new zone.
    explicit ZoneSetting(const char* zone) {
        if (const char* now = std::getenv("TZ")) {
            previous_ = now;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A zone that was not set before is removed again, which differs from setting it to an empty
    // string. The second tzset is needed so later tests see the restored zone.
    ~ZoneSetting() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life.
    ZoneSetting(const ZoneSetting&) = delete;
    ZoneSetting& operator=(const ZoneSetting&) = delete;

private:
    // Empty when TZ was not set at all; an engaged but empty string means it was set to nothing.
    std::optional<std::string> previous_;
};

TEST(ItemTimeStampTest, AnEmptyDateIsTheTimeInUtcWhateverTheLocalZone) {
    // Thirteen and a half hours east: no hour and minute of it are UTC's.
    const ZoneSetting zone("XST-13:30");
    // The clock is read on both sides of the call, because the minute may turn in between; the
    // stamp has to agree with one of the two readings.
    const std::time_t before = std::time(nullptr);
    const SYSTEMTIME stamp = itemTimeStamp(WideString());
    const std::time_t after = std::time(nullptr);
    bool matched = false;
    for (const std::time_t moment : {before, after}) {
        std::tm utc{};
        gmtime_r(&moment, &utc);
        // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
        // counts months from 1. Seconds are left out, so both readings usually give the same
        // answer.
        matched |= stamp.wYear == utc.tm_year + 1900 && stamp.wMonth == utc.tm_mon + 1 &&
                   stamp.wDay == utc.tm_mday && stamp.wHour == utc.tm_hour &&
                   stamp.wMinute == utc.tm_min;
    }
    EXPECT_TRUE(matched) << "got " << stamp.wYear << "-" << stamp.wMonth << "-" << stamp.wDay << " "
                         << stamp.wHour << ":" << stamp.wMinute;
}

}  // namespace
}  // namespace imagingtest
