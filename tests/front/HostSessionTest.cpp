// Whole sessions through the host library: everything acquired is released,
// the module count returns to zero and the module unloads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/DrvItem.h"
#include "platform/wiaservc/ItemContext.h"
#include "platform/win32/Event.h"
#include "platform/win32/HandleTable.h"
#include "tests/support/TestCamera.h"

namespace fronttest {
namespace {

using testcamera::Slot;

// Building one of these takes the measurement: the member initialisers read the live counts at
// that moment. Declare it before the first allocation that is to be accounted for.
struct Counts {
    long bstrs = win32::liveBstrCount();
    long taskBlocks = win32::liveTaskMemCount();
    long items = wiaservc::DrvItem::liveCount();
    long contexts = wiaservc::ItemContext::liveCount();
};

// Takes a second snapshot and compares field by field, so objects that were alive before the test
// do not count against it. Call it only once the session has gone out of scope.
void expectBalanced(const Counts& before) {
    const Counts after;
    EXPECT_EQ(after.bstrs, before.bstrs) << "BSTRs left";
    EXPECT_EQ(after.taskBlocks, before.taskBlocks) << "task memory left";
    EXPECT_EQ(after.items, before.items) << "driver items left";
    EXPECT_EQ(after.contexts, before.contexts) << "item contexts left";
}

// Gives picture items the properties a camera would declare.
void declarePictureProperties(BYTE* context) {
    // These four arrays run in parallel: index i in ids, names, infos and specs means the same
    // property, so a new entry must go into each at the same position.
    PROPID ids[] = {WIA_IPA_TYMED, WIA_IPA_PREFERRED_FORMAT, WIA_IPA_ACCESS_RIGHTS,
                    WIA_IPA_ICM_PROFILE_NAME};
    LPOLESTR names[] = {
        const_cast<LPOLESTR>(u"Media Type"), const_cast<LPOLESTR>(u"Preferred Format"),
        const_cast<LPOLESTR>(u"Access Rights"), const_cast<LPOLESTR>(u"Color Profile Name")};
    // The names come first because a property that was never declared cannot be written. A failed
    // ASSERT here leaves only this helper, and the calling test carries on.
    ASSERT_EQ(wiasSetItemPropNames(context, 4, ids, names), S_OK);
    wiasWritePropLong(context, WIA_IPA_TYMED, TYMED_FILE);
    wiasWritePropGuid(context, WIA_IPA_PREFERRED_FORMAT, WiaImgFmt_JPEG);
    wiasWritePropLong(context, WIA_IPA_ACCESS_RIGHTS, WIA_ITEM_READ | WIA_ITEM_CAN_BE_DELETED);
    // The BSTR stays with this function, which frees it after the write; otherwise the balance
    // check would report it.
    BSTR profile = SysAllocString(u"sRGB Color Space Profile.icm");
    wiasWritePropStr(context, WIA_IPA_ICM_PROFILE_NAME, profile);
    SysFreeString(profile);

    // Static storage keeps the list valid after this function returns, since the attributes refer
    // to it by pointer.
    static LONG media[] = {TYMED_FILE, TYMED_CALLBACK, TYMED_MULTIPAGE_FILE};
    WIA_PROPERTY_INFO infos[4] = {};
    infos[0].lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    infos[0].vt = VT_I4;
    // Three entries with TYMED_FILE as the nominal value. The multipage medium is listed so that a
    // write of it passes the service's check and reaches the driver's own validation.
    infos[0].ValidVal.List = {3, TYMED_FILE, reinterpret_cast<BYTE*>(media)};
    infos[1].lAccessFlags = WIA_PROP_READ | WIA_PROP_NONE;
    infos[1].vt = VT_CLSID;
    // Read-only for applications, which is why a later write of the access rights gets
    // E_ACCESSDENIED.
    infos[2].lAccessFlags = WIA_PROP_READ | WIA_PROP_NONE;
    infos[2].vt = VT_I4;
    infos[3].lAccessFlags = WIA_PROP_RW | WIA_PROP_NONE;
    infos[3].vt = VT_BSTR;
    PROPSPEC specs[4];
    for (int i = 0; i < 4; ++i) {
        specs[i] = {PRSPEC_PROPID, {ids[i]}};
    }
    ASSERT_EQ(wiasSetItemPropAttribs(context, 4, specs, infos), S_OK);
}

// Walks one session from load to unload. The order matters at both ends: the snapshot comes before
// the session, and the camera's record is examined after the session has been destroyed.
TEST(HostSessionTest, FullSessionReleasesEverythingAndUnloads) {
    testcamera::reset();
    const Counts before;
    {
        // The inner scope destroys the session, and the vectors filled from it, before the counts
        // are compared.
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_TEST_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session.initialize(u"\\\\.\\Usbscan0"), S_OK);
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(session.setNotificationHandle(event), S_OK);
        ASSERT_EQ(session.initializeWia(u"device", u"0000\\Root"), S_OK);
        ASSERT_EQ(session.items().size(), 3u) << "root and two pictures";
        EXPECT_EQ(session.items()[0].flags, 0x4C);
        EXPECT_EQ(session.items()[1].parent, session.items()[0].context);
        // The root was named 0000\Root, but the items' full names start at Root, without the
        // device part.
        EXPECT_EQ(session.items()[2].fullName, u"Root\\Picture1");

        // A second initialisation replaces the tree.
        ASSERT_EQ(session.initializeWia(u"device", u"0000\\Root"), S_OK);
        ASSERT_EQ(session.items().size(), 3u);

        for (const wiahost::Item& item : session.items()) {
            EXPECT_EQ(session.initItemProperties(item.context), S_OK);
        }
        // Fetched after the second initialisation, because a context taken from the first tree
        // would belong to an item that has been replaced.
        BYTE* picture = session.items()[1].context;
        declarePictureProperties(picture);

        std::vector<WIA_FORMAT_INFO> formats;
        ASSERT_EQ(session.formats(picture, formats), S_OK);
        // Four entries follow from the JPEG preference declared just above; an item without that
        // property gets a list of two.
        ASSERT_EQ(formats.size(), 4u);
        EXPECT_TRUE(formats[0].guidFormatID == WiaImgFmt_JPEG);

        std::u16string text;
        ASSERT_EQ(session.errorText(0, text), S_OK);
        EXPECT_EQ(text, u"No Error");
        std::vector<wiahost::Capability> capabilities;
        EXPECT_EQ(session.capabilities(WIA_DEVICE_EVENTS, capabilities), S_OK);

        PROPVARIANT value{};
        ASSERT_EQ(session.readProperty(picture, WIA_IPA_TYMED, &value), S_OK);
        EXPECT_EQ(value.lVal, TYMED_FILE);
        PropVariantClear(&value);
        EXPECT_EQ(session.deleteItem(picture), S_OK);

        // The driver has to let go of the event before the handle is closed, or it would be left
        // holding a dead one.
        ASSERT_EQ(session.setNotificationHandle(nullptr), S_OK);
        CloseHandle(event);
        EXPECT_EQ(session.close(), S_OK) << "module count back to zero";
        // RTLD_NOLOAD never loads anything and yields a handle only if the module is still
        // resident, so null proves the unload. The check sits inside the scope to show that
        // close() does it, not the destructor.
        EXPECT_EQ(dlopen(QV_TEST_DRIVER_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "module unloaded";
    }
    expectBalanced(before);
    std::lock_guard<std::mutex> guard(testcamera::lock());
    const testcamera::Script& script = testcamera::script();
    EXPECT_EQ(script.created, 1);
    EXPECT_EQ(script.destroyed, 1);
    // Compares the two totals rather than fixed numbers, so the test does not depend on how many
    // starts a session makes.
    EXPECT_EQ(script.callsTo(Slot::wiaInitialize).size(),
              script.callsTo(Slot::drvUnInitializeWia).size())
        << "every WIA start balanced";
    EXPECT_EQ(script.callsTo(Slot::freeDrvItemContext).size(), 6u) << "three items, two trees";
}

// Follows a write through two gates. The service checks declaration, access and valid values
// first; only what passes is put to the driver, whose refusal has a different code.
TEST(HostSessionTest, PropertyWritesAreCheckedThenValidatedByTheDriver) {
    testcamera::reset();
    const Counts before;
    {
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_TEST_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session.initialize(u"port"), S_OK);
        ASSERT_EQ(session.initializeWia(u"device", u"Root"), S_OK);
        BYTE* picture = session.items()[1].context;
        declarePictureProperties(picture);

        auto writeLong = [&](PROPID id, LONG v) {
            PROPVARIANT value{};
            value.vt = VT_I4;
            value.lVal = v;
            return session.writeProperties(picture, 1, &id, &value);
        };
        // The read's result is ignored. The value starts zeroed, so a read that leaves it
        // untouched gives 0, which matches none of the expected media.
        auto readLong = [&](PROPID id) {
            PROPVARIANT value{};
            session.readProperty(picture, id, &value);
            return value.lVal;
        };
        EXPECT_EQ(writeLong(WIA_IPA_TYMED, TYMED_CALLBACK), S_OK);
        EXPECT_EQ(readLong(WIA_IPA_TYMED), TYMED_CALLBACK);
        EXPECT_EQ(writeLong(WIA_IPA_TYMED, 4), E_INVALIDARG) << "not in the valid list";
        // The driver would refuse access rights with WIA_ERROR_GENERAL_ERROR, so this code shows
        // that the service stopped the write earlier.
        EXPECT_EQ(writeLong(WIA_IPA_ACCESS_RIGHTS, WIA_ITEM_READ), wiahost::E_ACCESSDENIED);
        EXPECT_EQ(writeLong(WIA_IPA_PIXELS_PER_LINE, 1), E_INVALIDARG) << "not declared";
        // Valid for the service, refused by the driver: the old value returns.
        EXPECT_EQ(writeLong(WIA_IPA_TYMED, TYMED_MULTIPAGE_FILE), WIA_ERROR_GENERAL_ERROR);
        // The last accepted value comes back, not the TYMED_FILE first declared.
        EXPECT_EQ(readLong(WIA_IPA_TYMED), TYMED_CALLBACK);

        PROPID profileId = WIA_IPA_ICM_PROFILE_NAME;
        PROPVARIANT profile{};
        profile.vt = VT_BSTR;
        // The property is writable and has no value list, so only the driver can object to this
        // file name.
        profile.bstrVal = SysAllocString(u"C:\\color\\Other.icm");
        EXPECT_EQ(session.writeProperties(picture, 1, &profileId, &profile),
                  WIA_ERROR_GENERAL_ERROR);
        PropVariantClear(&profile);
        session.close();
    }
    expectBalanced(before);
}

// Uses the driver module itself instead of the one with the scripted camera, and checks what still
// answers after a failed initialisation.
TEST(HostSessionTest, SessionWithoutCameraFailsCleanly) {
    const Counts before;
    {
        wiahost::WiaSession session;
        ASSERT_EQ(session.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        EXPECT_EQ(session.initialize(u"\\\\.\\NoCameraHere"), E_FAIL)
            << "the camera model exists, the camera cannot be opened";
        EXPECT_EQ(session.setNotificationHandle(nullptr), S_OK);
        EXPECT_EQ(session.initializeWia(u"device", u"Root"), E_FAIL) << "no session, no tree";
        EXPECT_TRUE(session.items().empty());
        std::vector<wiahost::Capability> capabilities;
        EXPECT_EQ(session.capabilities(WIA_DEVICE_COMMANDS, capabilities), S_OK)
            << "capabilities need no camera";
        EXPECT_EQ(session.close(), S_OK);
        EXPECT_EQ(dlopen(QV_DRIVER_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    expectBalanced(before);
}

// The module loads but does not offer this class. Closing after the failed open still has to
// succeed.
TEST(HostSessionTest, WrongClassIsRefused) {
    wiahost::WiaSession session;
    const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(session.open(QV_DRIVER_MODULE, other), E_FAIL);
    EXPECT_EQ(session.close(), S_OK);
}

}  // namespace
}  // namespace fronttest
