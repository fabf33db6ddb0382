// The root item's properties on the protocol double: firmware and picture
// counts, camera properties carried into WIA, and reads and writes of
// mapped and unmapped properties.
#include <gtest/gtest.h>

#include "camera/PropertyMapping.h"
#include "platform/trace/TraceCapture.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/camera/CameraFixture.h"

namespace cameratest {
namespace {

// Drives the camera model between two observable ends: a scripted camera, whose call list shows
// what was asked of it, and a WIA item, whose names, values and flags show what arrived. A test
// usually fills the script, calls start() and build(), declares extra properties on the root, and
// notes the length of the call list just before the call under test, so that only later calls are
// compared. Failures are placed by call number relative to that list. The helpers assert inside
// themselves, so a failed ASSERT leaves the helper but not the test that called it.
class RootProperties : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        // Storage 1 is the script's only storage unless a test replaces the list, so this is the
        // free space a plain start sees. It is the largest 32-bit count, which shows up as -1 once
        // it is stored in a signed LONG.
        script_->storageInfos[1].freeSpaceInImages = 0xFFFFFFFF;
    }

    // The context must belong to an open item, because the result of find is dereferenced at once.
    wiaservc::PropertyStore& properties(BYTE* context) {
        return wiaservc::ItemContext::find(context)->properties();
    }

    // The value starts as a pattern that no test expects, so a read that fails or leaves it
    // untouched cannot pass for a genuine 0. The EXPECT does not stop the test, and the pattern is
    // then what the caller compares.
    LONG readLong(BYTE* context, PROPID id) {
        LONG value = 0x5A5A5A5A;
        EXPECT_EQ(wiasReadPropLong(context, id, &value, nullptr, TRUE), S_OK) << id;
        return value;
    }

    // The text is copied before the BSTR is freed, and the caller owns only the copy. A null BSTR
    // is a valid empty string and comes back as u"", so a test cannot tell the two apart here.
    std::u16string readString(BYTE* context, PROPID id) {
        BSTR text = nullptr;
        EXPECT_EQ(wiasReadPropStr(context, id, &text, nullptr, TRUE), S_OK) << id;
        std::u16string result = text != nullptr ? text : u"";
        SysFreeString(text);
        return result;
    }

    // Camera properties the service knows on the root, writable by
    // applications, as a service that carries them offers them.
    void declareCameraProperties(BYTE* context, std::initializer_list<PROPID> ids,
                                 VARTYPE type = VT_I4) {
        // Each property gets its name first, then a value, then its flags. The value is the zero
        // of its type: 0 for VT_I4, a null string for VT_BSTR. Tests rely on that 0 to see that a
        // property was left alone.
        for (PROPID id : ids) {
            LPOLESTR name = const_cast<LPOLESTR>(u"camera property");
            ASSERT_EQ(wiasSetItemPropNames(context, 1, &id, &name), S_OK);
            static GUID noFormat = GUID_NULL;
            PROPVARIANT value{};
            value.vt = type;
            if (type == VT_CLSID) {
                // A VT_CLSID variant holds a pointer to its GUID, not the GUID itself, so it needs
                // one to point at. The GUID is static so that the pointer stays valid after this
                // helper returns.
                value.puuid = &noFormat;
            }
            PROPSPEC spec{PRSPEC_PROPID, {id}};
            ASSERT_EQ(wiasWriteMultiple(context, 1, &spec, &value), S_OK);
            WIA_PROPERTY_INFO info{};
            info.lAccessFlags = WIA_PROP_RW | WIA_PROP_NONE;
            info.vt = type;
            ASSERT_EQ(wiasSetItemPropAttribs(context, 1, &spec, &info), S_OK);
        }
    }

    // The root's three properties declared writable, a set of flags the
    // device set never gives them.
    void presetWritableRootProperties(BYTE* context) {
        // Only names and flags are set here, no values. Whatever value a test later reads from
        // these three was therefore written by the device set.
        for (const PROPID id :
             {WIA_DPA_FIRMWARE_VERSION, WIA_DPC_PICTURES_TAKEN, WIA_DPC_PICTURES_REMAINING}) {
            LPOLESTR name = const_cast<LPOLESTR>(u"preset");
            PROPID named = id;
            ASSERT_EQ(wiasSetItemPropNames(context, 1, &named, &name), S_OK);
            PROPSPEC spec{PRSPEC_PROPID, {id}};
            WIA_PROPERTY_INFO info{};
            info.lAccessFlags = WIA_PROP_RW | WIA_PROP_NONE;
            info.vt = VT_I4;
            ASSERT_EQ(wiasSetItemPropAttribs(context, 1, &spec, &info), S_OK);
        }
    }

    // Works only after presetWritableRootProperties: it passes when the preset read-write flags
    // are still there. Had the device set reached its last step, the flags would be read-only, as
    // the first test checks for the pictures taken.
    void expectRootAttributesUnset(BYTE* context) {
        for (const PROPID id :
             {WIA_DPA_FIRMWARE_VERSION, WIA_DPC_PICTURES_TAKEN, WIA_DPC_PICTURES_REMAINING}) {
            ULONG access = 0;
            PROPVARIANT valid{};
            ASSERT_EQ(properties(context).attributes(id, &access, &valid), S_OK);
            EXPECT_EQ(access, static_cast<ULONG>(WIA_PROP_RW | WIA_PROP_NONE))
                << id << ": the attributes were not set";
            PropVariantClear(&valid);
        }
    }

    // Creates the description, or changes the one already there, so a test can call it again to
    // give the camera a new value. A number goes into slot 2 of numbers, the slot the write test
    // also reads back. The old text is destroyed and the new one constructed in its place; the two
    // steps must stay paired, or the map would later destroy an object that no longer exists.
    void setDesc(std::uint16_t code, std::uint16_t dataType, std::uint32_t number,
                 const char16_t* text = u"") {
        DevicePropDesc& desc = script_->properties[code];
        desc.propertyCode = code;
        desc.dataType = dataType;
        desc.currentValue.numbers[2] = number;
        std::destroy_at(&desc.currentValue.text);
        std::construct_at(&desc.currentValue.text, text);
    }
};

// Covers the plain case, a camera that lists no properties of its own, from the calls made to the
// values and flags left on the root.
TEST_F(RootProperties, FirmwareAndPictureCountsFromTheCamera) {
    std::destroy_at(&script_->deviceInfo.deviceVersion);
    std::construct_at(&script_->deviceInfo.deviceVersion, u"FW 2.10");
    script_->numObjects = 12;
    start();
    const auto tree = build();
    BYTE* root = tree->rootContext();
    // start() and build() have already talked to the camera, so their calls are cut off here.
    const std::size_t first = script_->calls.size();
    qvtrace::Capture trace;
    ASSERT_EQ(camera_->initDeviceProperties(root), S_OK);
    // The picture count is asked once, with storage 0xFFFFFFFF, format 0xFFFF and parent 0, while
    // free space is asked storage by storage. The order matters to other tests: the one that fails
    // the second call counts on getNumObjects being there.
    EXPECT_EQ(callsSince(first),
              (std::vector<std::string>{"getDeviceInfo", "getNumObjects 4294967295 65535 0",
                                        "getStorageIDs", "getStorageInfo 1"}));
    EXPECT_EQ(readString(root, WIA_DPA_FIRMWARE_VERSION), u"FW 2.10");
    EXPECT_EQ(readLong(root, WIA_DPC_PICTURES_TAKEN), 12);
    EXPECT_EQ(readLong(root, WIA_DPC_PICTURES_REMAINING), -1) << "0xFFFFFFFF reads as -1";
    EXPECT_EQ(properties(root).ids(),
              (std::vector<PROPID>{WIA_DPA_FIRMWARE_VERSION, WIA_DPC_PICTURES_TAKEN,
                                   WIA_DPC_PICTURES_REMAINING}))
        << "no camera property listed: exactly the three";
    ULONG access = 0;
    PROPVARIANT valid{};
    ASSERT_EQ(properties(root).attributes(WIA_DPC_PICTURES_TAKEN, &access, &valid), S_OK);
    // An exact comparison, so a writable flag would fail it as well as a missing read flag.
    EXPECT_EQ(access, WIA_PROP_READ | WIA_PROP_NONE);
    PropVariantClear(&valid);
#if defined(QV_TRACING)
    // Trace lines exist only in builds with tracing, so these checks are compiled with it. The
    // second line also shows that the attributes of all three properties are set in one call.
    EXPECT_TRUE(trace.contains("images remaining = -1"));
    EXPECT_TRUE(trace.contains("wiasSetItemPropAttribs NumProperties(3) result = 0x0000"));
#endif
}

// The sum is kept in 32 bits and then read as signed. 0xFFFFFFFF + 2 is 0x100000001, of which 1
// remains; 0x80000000 + 0x7FFFFFFF is 0xFFFFFFFF, which reads as -1. With no storage the sum is 0.
// The cases share one root, so each run must also replace the value the previous one left.
TEST_F(RootProperties, PicturesRemainingAddUpOverStoragesAndWrap) {
    start();
    const auto tree = build();
    struct Case {
        std::vector<std::uint32_t> free;
        LONG remaining;
    } cases[] = {
        {{}, 0},
        {{5, 7}, 12},
        {{0xFFFFFFFF, 2}, 1},
        {{0x80000000, 0x7FFFFFFF}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.free.size() << " storages, " << c.remaining);
        [&] {  // a failed ASSERT ends this case only
            script_->storages.clear();
            // The IDs are 0x10001 and 0x10002. Storage 1 still has its free space from SetUp, but
            // it is no longer in the list and so must not be counted; the case without storages
            // would show it.
            for (std::size_t i = 0; i < c.free.size(); ++i) {
                const auto id = static_cast<std::uint32_t>(0x10001 + i);
                script_->storages.push_back(id);
                script_->storageInfos[id].freeSpaceInImages = c.free[i];
            }
            ASSERT_EQ(camera_->initDeviceProperties(tree->rootContext()), S_OK);
            EXPECT_EQ(readLong(tree->rootContext(), WIA_DPC_PICTURES_REMAINING), c.remaining);
        }();
    }
}

// A property is carried only if the camera lists it and the mapping lets it through. White balance
// is described by the camera but not declared on the root, and the whole call still succeeds, so
// one property the item lacks does not fail the start.
TEST_F(RootProperties, SupportedCameraPropertiesAreCarriedIntoWia) {
    script_->deviceInfo.devicePropertiesSupported = {0x500C, 0x5011, 0x5016, 0x5007,
                                                     0x500E, 0x501E, 0x5005};
    setDesc(0x500C, 2, 3);
    setDesc(0x5016, 4, 200);
    setDesc(0x501E, DevicePropDesc::kStringType, 0, u"Ann \u00C5");
    start();
    const auto tree = build();
    BYTE* root = tree->rootContext();
    declareCameraProperties(root, {WIA_DPC_FLASH_MODE, WIA_DPC_ZOOM_POSITION, WIA_DPC_DIGITAL_ZOOM,
                                   WIA_DPC_EXPOSURE_MODE});
    // The artist is declared apart from the others because it is a text; the helper gives one type
    // to everything in its list.
    declareCameraProperties(root, {WIA_DPC_ARTIST}, VT_BSTR);
    const std::size_t first = script_->calls.size();
    ASSERT_EQ(camera_->initDeviceProperties(root), S_OK);
    std::vector<std::string> descriptions;
    // Keeps only the description requests, since the device info, count and storage calls are
    // covered by the first test.
    for (const std::string& call : callsSince(first)) {
        if (call.rfind("getDevicePropDesc", 0) == 0) {
            descriptions.push_back(call);
        }
    }
    // Flash mode, digital zoom, artist and white balance, in the camera's
    // order; F-number, date and exposure mode are not carried.
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{"getDevicePropDesc 20492", "getDevicePropDesc 20502",
                                        "getDevicePropDesc 20510", "getDevicePropDesc 20485"}));
    EXPECT_EQ(readLong(root, WIA_DPC_FLASH_MODE), 3);
    EXPECT_EQ(readLong(root, WIA_DPC_ZOOM_POSITION), 200);
    // The 0 is the one declareCameraProperties wrote. The camera's 200 under code 0x5016 must
    // reach the zoom position alone.
    EXPECT_EQ(readLong(root, WIA_DPC_DIGITAL_ZOOM), 0) << "zoom goes to the zoom position";
    EXPECT_EQ(readString(root, WIA_DPC_ARTIST), u"Ann \u00C5");
}

// The two directions differ on purpose. Exposure mode, 2052, maps to 0x500E, but 0x500E maps back
// to 0 because it is not carried at start, although it may be read on request. F-number has a
// camera code too, yet is neither carried nor read. Flash mode works both ways.
TEST_F(RootProperties, MappingTableInBothDirections) {
    // WIA IDs as numbers: a wrong constant in a header must not hide a wrong row.
    struct Row {
        PROPID wia;
        std::uint16_t camera;
        bool carried;
        bool read;
    } rows[] = {
        {2052, 0x500E, false, true},   // exposure mode
        {2054, 0x500D, false, false},  // exposure time
        {2055, 0x5007, false, false},  // F-number
        {2056, 0x500C, true, true},    // flash mode
        {2057, 0x500A, true, true},    // focus mode
        {2059, 0x5016, true, true},    // zoom position (the camera's digital zoom)
        {2065, 0x5001, true, true},    // battery status
        {2070, 0x5003, true, true},    // dimension
        {2071, 0x5004, true, true},    // compression setting
        {2073, 0x501B, true, true},    // time-lapse interval
        {2074, 0x501A, true, true},    // time-lapse number
        {2075, 0x5019, true, true},    // burst interval
        {2076, 0x5018, true, true},    // burst number
        {2077, 0x5017, true, true},    // effect mode
        {2079, 0x5015, true, true},    // sharpness
        {2080, 0x5014, true, true},    // contrast
        {2081, 0x5013, true, true},    // capture mode
        {2082, 0x5012, true, true},    // capture delay
        {2083, 0x500F, true, true},    // exposure index
        {2084, 0x500B, true, true},    // exposure metering mode
        {2085, 0x501C, true, true},    // focus metering mode
        {2086, 0x5009, false, false},  // focus distance
        {2087, 0x5008, true, true},    // focal length
        {2088, 0x5006, false, false},  // RGB gain
        {2089, 0x5005, true, true},    // white balance
        {2090, 0x501D, true, true},    // upload URL
        {2091, 0x501E, true, true},    // artist
        {2092, 0x501F, true, true},    // copyright information
        {WIA_DPC_PICTURES_TAKEN, 0, false, false},
        {WIA_DPC_DIGITAL_ZOOM, 0, false, false},
        {WIA_IPA_FORMAT, 0, false, false},
    };
    // The rows use bare numbers while the other tests use the header's names. This ties four of
    // the names to their numbers at compile time.
    static_assert(WIA_DPC_ZOOM_POSITION == 2059 && WIA_DPC_BURST_INTERVAL == 2075 &&
                      WIA_DPC_TIMELAPSE_INTERVAL == 2073 && WIA_DPC_COPYRIGHT_INFO == 2092,
                  "the header's IDs are the service's");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wia);
        EXPECT_EQ(PropertyMapping::wiaToCamera(row.wia), row.camera);
        // Code 0 means that the WIA property has no camera counterpart, so there is nothing to
        // look up in the other direction.
        if (row.camera != 0) {
            EXPECT_EQ(PropertyMapping::cameraToWia(row.camera), row.carried ? row.wia : 0u);
            EXPECT_EQ(PropertyMapping::isReadFromCamera(row.camera), row.read);
        }
    }
    // 0x5000 and 0x5020 lie just outside the range of codes in the rows, 0x5002, 0x5010 and 0x5011
    // are the gaps within it, and 0xFFFF is the largest code.
    for (const std::uint16_t unmapped : {0x5000, 0x5002, 0x5010, 0x5011, 0x5020, 0xFFFF}) {
        EXPECT_EQ(PropertyMapping::cameraToWia(unmapped), 0u) << unmapped;
    }
}

// A property that is not readable is skipped and counts as success, even when the item lacks it or
// the ID is unknown. F-number is declared on the root, so it is the mapping that keeps it from
// being asked for, not its absence.
TEST_F(RootProperties, ReadsAskTheCameraOnlyForReadableMappedProperties) {
    setDesc(0x500E, 2, 0x0102);
    start();
    const auto tree = build();
    BYTE* root = tree->rootContext();
    declareCameraProperties(root, {WIA_DPC_EXPOSURE_MODE, WIA_DPC_FNUMBER});
    struct Case {
        PROPID id;
        const char* asked;  // the description asked for, if any
    } cases[] = {
        {WIA_DPC_FNUMBER, nullptr},
        {WIA_DPC_EXPOSURE_TIME, nullptr},
        {WIA_DPC_FOCUS_DISTANCE, nullptr},
        {WIA_DPC_RGB_GAIN, nullptr},
        {WIA_DPC_PICTURES_TAKEN, nullptr},
        {WIA_IPA_ITEM_SIZE, nullptr},
        {99999, nullptr},
        {WIA_DPC_EXPOSURE_MODE, "getDevicePropDesc 20494"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::size_t first = script_->calls.size();
        PROPSPEC spec{PRSPEC_PROPID, {c.id}};
        EXPECT_EQ(camera_->readItemProperties(root, 0, 1, &spec), S_OK);
        EXPECT_EQ(callsSince(first),
                  c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
    }
    EXPECT_EQ(readLong(root, WIA_DPC_EXPOSURE_MODE), 0x0102);
    // A null list is accepted only with a count of 0; with a count of 2 it is refused.
    EXPECT_EQ(camera_->readItemProperties(root, 0, 0, nullptr), S_OK) << "nothing to read";
    EXPECT_EQ(camera_->readItemProperties(root, 0, 2, nullptr), E_INVALIDARG);

    // A camera error part way: the first keeps its new value, the rest is not read.
    setDesc(0x500E, 2, 0x0203);
    const PROPSPEC two[] = {{PRSPEC_PROPID, {WIA_DPC_EXPOSURE_MODE}},
                            {PRSPEC_PROPID, {WIA_DPC_FLASH_MODE}},
                            {PRSPEC_PROPID, {WIA_DPC_FOCUS_MODE}}};
    // Each property read takes one camera call, so +2 lets exposure mode through and fails flash
    // mode. The failing call is recorded before it throws, which makes it the last in the list; a
    // request for focus mode would have come after it.
    script_->failAtCall = static_cast<int>(script_->calls.size()) + 2;
    EXPECT_EQ(camera_->readItemProperties(root, 0, 3, two), E_FAIL);
    EXPECT_EQ(script_->calls.back(), "getDevicePropDesc 20492");
    EXPECT_EQ(readLong(root, WIA_DPC_EXPOSURE_MODE), 0x0203);
}

// A write takes the value from the item, asks the camera for the description, and sends the value
// with the data type found there. A test must therefore store the value on the item before calling
// writeItemProperties.
TEST_F(RootProperties, WritesSendTheWholeValueOfMappedProperties) {
    setDesc(0x500C, 6, 0);
    setDesc(0x501E, DevicePropDesc::kStringType, 0);
    start();
    const auto tree = build();
    BYTE* root = tree->rootContext();
    declareCameraProperties(root, {WIA_DPC_FLASH_MODE});
    declareCameraProperties(root, {WIA_DPC_ARTIST}, VT_BSTR);
    declareCameraProperties(root, {WIA_DPC_WHITE_BALANCE}, VT_CLSID);

    ASSERT_EQ(wiasWritePropLong(root, WIA_DPC_FLASH_MODE, 0x12345), S_OK);
    std::size_t first = script_->calls.size();
    EXPECT_EQ(camera_->writeItemProperties(root, {PRSPEC_PROPID, {WIA_DPC_FLASH_MODE}}), S_OK);
    EXPECT_EQ(callsSince(first),
              (std::vector<std::string>{"getDevicePropDesc 20492", "setDevicePropValue 20492"}));
    ASSERT_EQ(script_->written.size(), 1u);
    // The value needs more than 16 bits: cut to 8 bits, 0x12345 would arrive as 0x45, and cut to
    // 16 as 0x2345.
    EXPECT_EQ(script_->written[0].value.numbers[2], 0x12345u) << "not only its low 8 bits";
    EXPECT_EQ(script_->written[0].dataType, 6);

    // The last character does not fit in 8 bits, so a text narrowed on its way to the camera would
    // fail the comparison.
    BSTR artist = SysAllocString(u"Bob \u5199");
    ASSERT_EQ(wiasWritePropStr(root, WIA_DPC_ARTIST, artist), S_OK);
    SysFreeString(artist);
    EXPECT_EQ(camera_->writeItemProperties(root, {PRSPEC_PROPID, {WIA_DPC_ARTIST}}), S_OK);
    ASSERT_EQ(script_->written.size(), 2u);
    EXPECT_EQ(std::u16string(script_->written[1].value.text.text()), u"Bob \u5199");
    EXPECT_EQ(script_->written[1].dataType, DevicePropDesc::kStringType);

    // Refused without an exchange: no camera code, a type that is neither a
    // number nor a text, a property the item does not have, no item.
    struct Case {
        BYTE* context;
        PROPID id;
    } refused[] = {
        {root, WIA_DPC_PICTURES_TAKEN},
        {root, WIA_DPC_WHITE_BALANCE},
        {root, WIA_DPC_CONTRAST},
        {nullptr, WIA_DPC_FLASH_MODE},
        {root, 12345},
    };
    first = script_->calls.size();
    for (const Case& c : refused) {
        EXPECT_EQ(camera_->writeItemProperties(c.context, {PRSPEC_PROPID, {c.id}}), E_FAIL) << c.id;
    }
    EXPECT_EQ(callsSince(first), std::vector<std::string>{});

    // A camera error, and memory running out: a failure, nothing thrown.
    script_->failAtCall = static_cast<int>(script_->calls.size()) + 1;
    EXPECT_EQ(camera_->writeItemProperties(root, {PRSPEC_PROPID, {WIA_DPC_FLASH_MODE}}), E_FAIL);
    script_->failAtCall.reset();
    // The number is worked out afresh from the current length of the list each time. With 1 the
    // description request runs out of memory, with 2 the description arrives and sending the value
    // does.
    for (const int at : {1, 2}) {
        script_->outOfMemoryAtCall = static_cast<int>(script_->calls.size()) + at;
        EXPECT_EQ(camera_->writeItemProperties(root, {PRSPEC_PROPID, {WIA_DPC_FLASH_MODE}}), E_FAIL)
            << at;
    }
}

// Initial names and values are written before the camera is asked and the flags only after it has
// answered. An error in between leaves the pictures taken at their initial 0 and the flags as they
// were preset.
TEST_F(RootProperties, ACameraErrorKeepsNamesAndValuesButSetsNoAttributes) {
    start();
    const auto tree = build();
    BYTE* root = tree->rootContext();
    // Flags unlike the device set's, so that setting the attributes shows.
    presetWritableRootProperties(root);
    script_->failAtCall = static_cast<int>(script_->calls.size()) + 2;  // getNumObjects
    qvtrace::Capture trace;
    EXPECT_EQ(camera_->initDeviceProperties(root), E_FAIL);
    EXPECT_EQ(properties(root).ids().size(), 3u);
    EXPECT_EQ(readLong(root, WIA_DPC_PICTURES_TAKEN), 0);
    expectRootAttributesUnset(root);
#if defined(QV_TRACING)
    EXPECT_TRUE(trace.contains("thrown error = 2000"));
#endif
}

// The firmware text can only come from what was learned during start(), since no call reaches the
// camera afterwards.
TEST_F(RootProperties, WithoutAProtocolNamesAndValuesAreWrittenFirst) {
    std::destroy_at(&script_->deviceInfo.deviceVersion);
    std::construct_at(&script_->deviceInfo.deviceVersion, u"FW 3.01");
    start();
    // A later open fails: the tables stay, the camera has no protocol.
    script_->constructionFailure = PTP_COMM_OPEN_FAILED;
    // This failed open takes the protocol away but must leave the property builder from start(),
    // or the next step would stop before it touched the item.
    ASSERT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"port"), E_FAIL);
    ASSERT_TRUE(camera_->hasPropertyBuilder());
    BYTE* context = wiaservc::ItemContext::open(nullptr);
    presetWritableRootProperties(context);
    const std::size_t first = script_->calls.size();
    EXPECT_EQ(camera_->initDeviceProperties(context), E_FAIL);
    EXPECT_EQ(properties(context).ids(),
              (std::vector<PROPID>{WIA_DPA_FIRMWARE_VERSION, WIA_DPC_PICTURES_TAKEN,
                                   WIA_DPC_PICTURES_REMAINING}));
    // The preset name was u"preset", so this shows that the device set wrote its own name over it.
    EXPECT_EQ(properties(context).name(WIA_DPC_PICTURES_REMAINING), u"Pictures Remaining");
    EXPECT_EQ(readString(context, WIA_DPA_FIRMWARE_VERSION), u"FW 3.01") << "the initial value";
    expectRootAttributesUnset(context);
    EXPECT_EQ(callsSince(first), std::vector<std::string>{});
    wiaservc::ItemContext::close(context);
}

// The result is that of the last write to the item, not of the first failure. A refused focus mode
// followed by a written flash mode gives S_OK, while one followed by a skipped F-number keeps the
// refusal, because a skipped property writes nothing.
TEST_F(RootProperties, ReadsReturnTheLastWritesResult) {
    setDesc(0x500C, 2, 1);
    setDesc(0x500A, 2, 2);
    setDesc(0x501E, DevicePropDesc::kStringType, 0, u"Ann");
    start();
    const auto tree = build();
    BYTE* root = tree->rootContext();
    // Flash mode is on the item; focus mode and artist are not, so their
    // writes fail as the service fails them.
    declareCameraProperties(root, {WIA_DPC_FLASH_MODE});
    // The same refusals are first provoked directly, so that the cases compare with the service's
    // own codes instead of fixed ones.
    const HRESULT longRefused = wiasWritePropLong(root, WIA_DPC_FOCUS_MODE, 2);
    BSTR text = SysAllocString(u"Ann");
    const HRESULT stringRefused = wiasWritePropStr(root, WIA_DPC_ARTIST, text);
    SysFreeString(text);
    ASSERT_TRUE(FAILED(longRefused));
    ASSERT_TRUE(FAILED(stringRefused));
    struct Case {
        const char* what;
        std::vector<PROPID> ids;
        HRESULT result;
    } cases[] = {
        {"refused, then written", {WIA_DPC_FOCUS_MODE, WIA_DPC_FLASH_MODE}, S_OK},
        {"written, then refused", {WIA_DPC_FLASH_MODE, WIA_DPC_FOCUS_MODE}, longRefused},
        {"refused, then one not read", {WIA_DPC_FOCUS_MODE, WIA_DPC_FNUMBER}, longRefused},
        {"refused, then one unmapped", {WIA_DPC_FOCUS_MODE, WIA_DPC_PICTURES_TAKEN}, longRefused},
        {"a refused text last", {WIA_DPC_FLASH_MODE, WIA_DPC_ARTIST}, stringRefused},
        {"a refused text first", {WIA_DPC_ARTIST, WIA_DPC_FLASH_MODE}, S_OK},
        {"nothing written", {WIA_DPC_FNUMBER, WIA_DPC_RGB_GAIN}, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PROPSPEC> specs;
        for (const PROPID id : c.ids) {
            specs.push_back({PRSPEC_PROPID, {id}});
        }
        EXPECT_EQ(
            camera_->readItemProperties(root, 0, static_cast<ULONG>(specs.size()), specs.data()),
            c.result);
    }
}

// The declared type, not the stored value, decides that the property is handled as a text. The
// failed read does not stop the exchange with the camera, but its code is what the caller gets.
TEST_F(RootProperties, ATextWriteReturnsWhatItsReadGave) {
    setDesc(0x501E, DevicePropDesc::kStringType, 0);
    start();
    const auto tree = build();
    BYTE* root = tree->rootContext();
    // Declared as a text whose value is a number: the string read fails.
    PROPID id = WIA_DPC_ARTIST;
    LPOLESTR name = const_cast<LPOLESTR>(u"Artist");
    ASSERT_EQ(wiasSetItemPropNames(root, 1, &id, &name), S_OK);
    PROPVARIANT number{};
    number.vt = VT_I4;
    number.lVal = 7;
    PROPSPEC spec{PRSPEC_PROPID, {id}};
    ASSERT_EQ(wiasWriteMultiple(root, 1, &spec, &number), S_OK);
    WIA_PROPERTY_INFO info{};
    info.lAccessFlags = WIA_PROP_RW | WIA_PROP_NONE;
    info.vt = VT_BSTR;
    ASSERT_EQ(wiasSetItemPropAttribs(root, 1, &spec, &info), S_OK);
    BSTR unused = nullptr;
    const HRESULT readResult = wiasReadPropStr(root, id, &unused, nullptr, TRUE);
    SysFreeString(unused);
    ASSERT_TRUE(FAILED(readResult));

    const std::size_t first = script_->calls.size();
    EXPECT_EQ(camera_->writeItemProperties(root, spec), readResult);
    EXPECT_EQ(callsSince(first),
              (std::vector<std::string>{"getDevicePropDesc 20510", "setDevicePropValue 20510"}))
        << "the value still goes to the camera";
}

// The builder is checked before the item is written to, so without one the item stays empty. This
// differs from a missing protocol, where names and values are already in place when the call
// fails.
TEST_F(RootProperties, NoBuilderOrNoItemGivesAFailure) {
    ASSERT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, u"port"), S_OK);
    BYTE* context = wiaservc::ItemContext::open(nullptr);
    EXPECT_EQ(camera_->initDeviceProperties(context), E_FAIL) << "no WIA user yet";
    EXPECT_TRUE(properties(context).ids().empty()) << "the item was not touched";
    wiaservc::ItemContext::close(context);

    BSTR name = SysAllocString(u"Root");
    ASSERT_EQ(camera_->wiaInitialize(&miniDriver_, nullptr, name), S_OK);
    SysFreeString(name);
    EXPECT_EQ(camera_->initDeviceProperties(nullptr), E_INVALIDARG);
    // Real memory that no item was opened for: a non-null pointer must be recognised as foreign,
    // not just null refused.
    BYTE stranger[8] = {};
    EXPECT_EQ(camera_->initDeviceProperties(stranger), E_INVALIDARG);
}

}  // namespace
}  // namespace cameratest
