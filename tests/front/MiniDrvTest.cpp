// IWiaMiniDrv: forwarding to the camera device, the device object's own
// answers, property validation and the format lists.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/wiahost/StiDeviceControl.h"
#include "platform/trace/TraceCapture.h"
#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "platform/win32/FaultInjection.h"
#include "platform/win32/com_memory.h"
#include "tests/front/ModuleFixture.h"

namespace fronttest {
namespace {

using testcamera::Slot;

// A driver item with a WIA context, made by the service library.
class ServiceItem {
public:
    // EXPECT is used because ASSERT cannot return from a constructor. If creation fails, item_
    // stays null and the destructor allows for that.
    ServiceItem(LONG flags, IWiaMiniDrv* driver) {
        BSTR name = SysAllocString(u"Item");
        BSTR full = SysAllocString(u"Root\\Item");
        EXPECT_EQ(wiasCreateDrvItem(flags, name, full, driver, 8, nullptr, &item_), S_OK);
        SysFreeString(name);
        SysFreeString(full);
        context_ = wiaservc::ItemContext::open(item_);
    }
    // Closes the context before dropping the item reference, since the context was opened on that
    // item. Test locals are destroyed before the fixture's TearDown, so the driver outlives the
    // item.
    ~ServiceItem() {
        wiaservc::ItemContext::close(context_);
        if (item_ != nullptr) {
            item_->Release();
        }
    }
    BYTE* context() const { return context_; }

    // Declares and then writes; the declare helpers below keep the same order because the service
    // refuses values for unknown properties.
    void declareLong(PROPID id, LONG value) {
        declare(id);
        EXPECT_EQ(wiasWritePropLong(context_, id, value), S_OK);
    }
    void declareString(PROPID id, const char16_t* value) {
        declare(id);
        BSTR text = SysAllocString(value);
        EXPECT_EQ(wiasWritePropStr(context_, id, text), S_OK);
        SysFreeString(text);
    }
    void declareGuid(PROPID id, const GUID& value) {
        declare(id);
        EXPECT_EQ(wiasWritePropGuid(context_, id, value), S_OK);
    }

private:
    // The shared name does no harm here, as the tests address properties by id alone.
    void declare(PROPID id) {
        LPOLESTR name = const_cast<LPOLESTR>(u"property");
        EXPECT_EQ(wiasSetItemPropNames(context_, 1, &id, &name), S_OK);
    }

    IWiaDrvItem* item_ = nullptr;
    BYTE* context_ = nullptr;
};

// Builds a specifier that selects by id. It carries no value, so a driver validating a property
// has to read the value from the item's context.
PROPSPEC spec(PROPID id) {
    PROPSPEC s{};
    s.ulKind = PRSPEC_PROPID;
    s.propid = id;
    return s;
}

// SetUp only creates the device object. Tests that need the camera call initialize() themselves;
// those that do not show that the answer comes without one.
class MiniDrvTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        createDevice();
    }
    // Opens the device on a control object for a made-up port. The creator's reference is dropped
    // at once, since under COM's rules a callee that keeps the pointer holds its own reference.
    void initialize() {
        auto* control = wiahost::StiDeviceControl::create(u"port");
        ASSERT_EQ(sti_->Initialize(control, STI_VERSION_REAL, nullptr), S_OK);
        control->Release();
    }
    // Scripts what the camera returns for one call. The lock is needed because the script is
    // shared, and the result stays in force until it is set again.
    void setResult(Slot slot, HRESULT hr) {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        script().result(slot) = hr;
    }
    // A sentinel that no call is expected to write. It tells a device error set to 0 from one that
    // was left alone.
    LONG error_ = -7;
};

// Gives each slot its own failure code, for example slot 3 gives 0x80AB0003, so a result taken
// from the wrong camera call cannot pass for the right one.
HRESULT distinctResult(Slot slot) {
    return static_cast<HRESULT>(0x80AB0000 + static_cast<int>(slot));
}

TEST_F(MiniDrvTest, ForwardsEachCallUnchangedAndReturnsTheCamerasResult) {
    initialize();
    // Done after initialize(), which would otherwise meet these failure codes itself.
    for (int slot = 0; slot < static_cast<int>(Slot::count); ++slot) {
        setResult(static_cast<Slot>(slot), distinctResult(static_cast<Slot>(slot)));
    }
    // Not a real address. It works because these calls hand the context on without looking inside
    // it, and a driver that started to read it would crash here.
    BYTE* const context = reinterpret_cast<BYTE*>(0xC0);
    const PROPSPEC specs[2] = {spec(4100), spec(4101)};
    // A non-null start value, so that the clearing of the output by drvDeviceCommand can be seen.
    IWiaDrvItem* newItem = reinterpret_cast<IWiaDrvItem*>(0x1);
    const GUID command = {0xABCD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    WIA_DEV_CAP_DRV* capabilities = nullptr;
    LONG count = 0;

    // Each row pairs a driver call with a check of what the camera received. The lambdas capture
    // by reference, so a check sees the variables as the call left them. The flag writesError says
    // whether the device error becomes 0 or keeps its sentinel.
    struct Case {
        Slot slot;
        std::function<HRESULT()> call;
        std::function<void(const testcamera::Call&)> check;
        bool writesError;
    } cases[] = {
        {Slot::readItemProperties,
         [&] { return wia_->drvReadItemProperties(context, 0x5, 2, specs, &error_); },
         [&](const testcamera::Call& c) {
             EXPECT_EQ(c.context, context);
             EXPECT_EQ(c.flags, 0x5);
             EXPECT_EQ(c.count, 2u);
             EXPECT_EQ(c.pointers[0], specs);
         },
         false},
        {Slot::deviceCommand,
         [&] { return wia_->drvDeviceCommand(context, 0x9, &command, &newItem, &error_); },
         [&](const testcamera::Call& c) {
             EXPECT_EQ(c.context, context);
             EXPECT_EQ(c.flags, 0x9);
             EXPECT_EQ(c.pointers[0], &command);
             EXPECT_EQ(c.pointers[1], &newItem);
             EXPECT_EQ(c.pointers[2], &error_);
             EXPECT_EQ(newItem, nullptr) << "cleared before the camera is asked";
         },
         false},
        {Slot::getCapabilities,
         [&] { return wia_->drvGetCapabilities(context, 3, &count, &capabilities, &error_); },
         [&](const testcamera::Call& c) {
             EXPECT_EQ(c.flags, 3);
             // The two outputs change places on the way: the driver takes the count first, while
             // the camera is given the capability list first.
             EXPECT_EQ(c.pointers[0], &capabilities);
             EXPECT_EQ(c.pointers[1], &count);
             EXPECT_EQ(c.context, nullptr) << "the context is not passed";
         },
         true},
        {Slot::deleteItem, [&] { return wia_->drvDeleteItem(context, 0x3, &error_); },
         [&](const testcamera::Call& c) { EXPECT_EQ(c.context, context); }, true},
        {Slot::freeDrvItemContext,
         [&] { return wia_->drvFreeDrvItemContext(0x1, context + 1, &error_); },
         [&](const testcamera::Call& c) { EXPECT_EQ(c.context, context + 1); }, false},
        {Slot::drvUnInitializeWia, [&] { return wia_->drvUnInitializeWia(context); },
         [&](const testcamera::Call& c) { EXPECT_EQ(c.context, context); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        [&] {  // a failed ASSERT ends this case only
            // Reset for each case, because an earlier one may have left 0 behind and hidden a
            // missing write.
            error_ = -7;
            EXPECT_EQ(c.call(), distinctResult(c.slot));
            EXPECT_EQ(error_, c.writesError ? 0 : -7);
            const auto sent = calls(c.slot);
            // Exactly one call must have arrived, and the ASSERT also guards the access to the
            // first element.
            ASSERT_EQ(sent.size(), 1u);
            c.check(sent[0]);
        }();
    }
}

// The two slots return different codes, so both the returned result and the recorded call show
// which branch was taken.
TEST_F(MiniDrvTest, InitItemPropertiesChoosesByTheRootFlag) {
    initialize();
    setResult(Slot::initDeviceProperties, distinctResult(Slot::initDeviceProperties));
    setResult(Slot::initImageInformation, distinctResult(Slot::initImageInformation));
    // The root is also a folder and the picture is also a file, so the choice has to test the root
    // bit and not compare the whole flag value.
    ServiceItem root(WiaItemTypeRoot | WiaItemTypeFolder, wia_.get());
    ServiceItem picture(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
    EXPECT_EQ(wia_->drvInitItemProperties(root.context(), 0, &error_),
              distinctResult(Slot::initDeviceProperties));
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(wia_->drvInitItemProperties(picture.context(), 0, &error_),
              distinctResult(Slot::initImageInformation));
    ASSERT_EQ(calls(Slot::initDeviceProperties).size(), 1u);
    EXPECT_EQ(calls(Slot::initDeviceProperties)[0].context, root.context());
    EXPECT_EQ(calls(Slot::initImageInformation)[0].context, picture.context());
}

TEST_F(MiniDrvTest, InitItemPropertiesRefusesMissingAndUnknownContexts) {
    initialize();
    qvtrace::Capture capture;
    EXPECT_EQ(wia_->drvInitItemProperties(nullptr, 0, &error_), E_INVALIDARG);
    EXPECT_EQ(error_, 0);
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("pWiasContext == NULL"));
#endif
    // Readable memory that the service did not hand out as a context. The lookup of the item type
    // fails, and neither initialisation path may be entered.
    BYTE notAContext[16] = {};
    EXPECT_EQ(wia_->drvInitItemProperties(notAContext, 0, &error_), E_INVALIDARG)
        << "the service's refusal of an unknown context is passed on";
    EXPECT_TRUE(calls(Slot::initImageInformation).empty());
}

// Properties are handled one at a time in the order given, and nothing is rolled back. Here the
// first two reach the camera, the third ends the run and the fourth is never looked at.
TEST_F(MiniDrvTest, ValidationRefusesAccessRightsAfterProcessingTheEarlierProperties) {
    initialize();
    ServiceItem root(WiaItemTypeRoot | WiaItemTypeFolder, wia_.get());
    const PROPSPEC specs[] = {spec(WIA_DPA_FIRMWARE_VERSION), spec(WIA_DPC_PICTURES_TAKEN),
                              spec(WIA_IPA_ACCESS_RIGHTS), spec(WIA_DPC_PICTURES_REMAINING)};
    EXPECT_EQ(wia_->drvValidateItemProperties(root.context(), 0, 4, specs, &error_),
              WIA_ERROR_GENERAL_ERROR);
    EXPECT_EQ(error_, 0);
    const auto written = calls(Slot::writeItemProperties);
    ASSERT_EQ(written.size(), 2u) << "each earlier property once, nothing after";
    EXPECT_EQ(written[0].property.propid, WIA_DPA_FIRMWARE_VERSION);
    EXPECT_EQ(written[1].property.propid, WIA_DPC_PICTURES_TAKEN);
    EXPECT_EQ(written[0].context, root.context());

    // Neither a root nor a file, so the refusal cannot come from a path chosen by the item's kind.
    ServiceItem other(WiaItemTypeFolder, wia_.get());
    const PROPSPEC rights = spec(WIA_IPA_ACCESS_RIGHTS);
    EXPECT_EQ(wia_->drvValidateItemProperties(other.context(), 0, 1, &rights, &error_),
              WIA_ERROR_GENERAL_ERROR)
        << "whatever the item is";
}

TEST_F(MiniDrvTest, ValidationOnTheRootStopsAtTheFirstRefusedWrite) {
    initialize();
    ServiceItem root(WiaItemTypeRoot | WiaItemTypeFolder, wia_.get());
    // S_FALSE is a success code, so a loop that tested with SUCCEEDED or FAILED would go on to the
    // second property and record two writes.
    setResult(Slot::writeItemProperties, S_FALSE);
    const PROPSPEC specs[] = {spec(2050), spec(2051)};
    EXPECT_EQ(wia_->drvValidateItemProperties(root.context(), 0, 2, specs, &error_), S_FALSE)
        << "anything but S_OK ends the validation";
    EXPECT_EQ(calls(Slot::writeItemProperties).size(), 1u);
}

TEST_F(MiniDrvTest, ValidationOfFileItemProperties) {
    initialize();
    // Only the field that belongs to the id is used in a row. The last row declares nothing and
    // still passes, which shows that other properties of a file are accepted without being read.
    struct Case {
        const char* what;
        PROPID id;
        LONG tymed;
        // The part after the last backslash must equal the standard name exactly, case included. A
        // path ending in \other.icm is therefore judged as other.icm, even when the standard name
        // is its directory.
        const char16_t* profile;
        HRESULT expected;
    } cases[] = {
        {"file medium", WIA_IPA_TYMED, TYMED_FILE, nullptr, S_OK},
        {"callback medium", WIA_IPA_TYMED, TYMED_CALLBACK, nullptr, S_OK},
        {"multipage medium", WIA_IPA_TYMED, TYMED_MULTIPAGE_FILE, nullptr, WIA_ERROR_GENERAL_ERROR},
        {"memory medium", WIA_IPA_TYMED, TYMED_HGLOBAL, nullptr, WIA_ERROR_GENERAL_ERROR},
        {"profile in a path", WIA_IPA_ICM_PROFILE_NAME, 0,
         u"C:\\WINDOWS\\system32\\spool\\drivers\\color\\sRGB Color Space Profile.icm", S_OK},
        {"profile alone", WIA_IPA_ICM_PROFILE_NAME, 0, u"sRGB Color Space Profile.icm", S_OK},
        {"profile in other case", WIA_IPA_ICM_PROFILE_NAME, 0,
         u"C:\\color\\srgb color space profile.ICM", WIA_ERROR_GENERAL_ERROR},
        {"other profile", WIA_IPA_ICM_PROFILE_NAME, 0, u"C:\\color\\AdobeRGB.icm",
         WIA_ERROR_GENERAL_ERROR},
        {"profile only in the directory", WIA_IPA_ICM_PROFILE_NAME, 0,
         u"sRGB Color Space Profile.icm\\other.icm", WIA_ERROR_GENERAL_ERROR},
        {"empty profile", WIA_IPA_ICM_PROFILE_NAME, 0, u"", WIA_ERROR_GENERAL_ERROR},
        {"other property", WIA_IPA_ITEM_NAME, 0, nullptr, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh item for each case, so a property declared by one row cannot help the next.
        ServiceItem picture(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
        if (c.id == WIA_IPA_TYMED) {
            picture.declareLong(WIA_IPA_TYMED, c.tymed);
        } else if (c.id == WIA_IPA_ICM_PROFILE_NAME) {
            picture.declareString(WIA_IPA_ICM_PROFILE_NAME, c.profile);
        }
        const PROPSPEC property = spec(c.id);
        error_ = -7;
        EXPECT_EQ(wia_->drvValidateItemProperties(picture.context(), 0, 1, &property, &error_),
                  c.expected);
        // The refusal travels in the return value alone; the device error is 0 for refused values
        // as well as accepted ones.
        EXPECT_EQ(error_, 0);
    }
    EXPECT_TRUE(calls(Slot::writeItemProperties).empty()) << "only the root writes to the camera";
}

// The root flag outranks the file flag, and without either nothing is checked or sent. The three
// property ids are those that a file item treats specially.
TEST_F(MiniDrvTest, ValidationPathFollowsTheItemFlags) {
    initialize();
    // None of the properties is declared: a path that read one would fail.
    struct Case {
        const char* what;
        LONG flags;
        PROPID id;
        std::size_t written;  // calls of writeItemProperties (the root path)
        std::size_t resized;  // calls of updateItemSize (a file's format)
    } cases[] = {
        {"root file, tymed", WiaItemTypeRoot | WiaItemTypeFile, WIA_IPA_TYMED, 1, 0},
        {"root file, format", WiaItemTypeRoot | WiaItemTypeFile, WIA_IPA_FORMAT, 1, 0},
        {"root file, profile", WiaItemTypeRoot | WiaItemTypeFile, WIA_IPA_ICM_PROFILE_NAME, 1, 0},
        {"folder, format", WiaItemTypeFolder, WIA_IPA_FORMAT, 0, 0},
        {"folder, tymed", WiaItemTypeFolder, WIA_IPA_TYMED, 0, 0},
        {"folder, profile", WiaItemTypeFolder, WIA_IPA_ICM_PROFILE_NAME, 0, 0},
        {"image without file, format", WiaItemTypeImage, WIA_IPA_FORMAT, 0, 0},
        {"image without file, tymed", WiaItemTypeImage, WIA_IPA_TYMED, 0, 0},
        {"image without file, profile", WiaItemTypeImage, WIA_IPA_ICM_PROFILE_NAME, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceItem item(c.flags, wia_.get());
        const PROPSPEC property = spec(c.id);
        // The camera's record grows over the whole test, so each case is judged by the difference.
        // In the third row, for example, the writes go from 2 to 3 and the difference is 1.
        const std::size_t written = calls(Slot::writeItemProperties).size();
        const std::size_t resized = calls(Slot::updateItemSize).size();
        EXPECT_EQ(wia_->drvValidateItemProperties(item.context(), 0, 1, &property, &error_), S_OK);
        EXPECT_EQ(calls(Slot::writeItemProperties).size() - written, c.written);
        EXPECT_EQ(calls(Slot::updateItemSize).size() - resized, c.resized);
    }
}

TEST_F(MiniDrvTest, ValidationFailsWhenAFilePropertyCannotBeRead) {
    initialize();
    ServiceItem picture(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
    const PROPSPEC tymed = spec(WIA_IPA_TYMED);
    const PROPSPEC profile = spec(WIA_IPA_ICM_PROFILE_NAME);
    // Both properties are undeclared, but the failures surface differently: a medium that cannot
    // be read counts as an unsupported one, while the profile path returns the error of the read.
    EXPECT_EQ(wia_->drvValidateItemProperties(picture.context(), 0, 1, &tymed, &error_),
              WIA_ERROR_GENERAL_ERROR);
    EXPECT_EQ(wia_->drvValidateItemProperties(picture.context(), 0, 1, &profile, &error_),
              E_INVALIDARG)
        << "the read's own failure";
}

// The format's value is not declared and so not needed: the change alone triggers the size update,
// whose result becomes the result of the validation.
TEST_F(MiniDrvTest, FormatChangeRecomputesTheItemSize) {
    initialize();
    ServiceItem picture(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
    const PROPSPEC format = spec(WIA_IPA_FORMAT);
    EXPECT_EQ(wia_->drvValidateItemProperties(picture.context(), 0, 1, &format, &error_), S_OK);
    ASSERT_EQ(calls(Slot::updateItemSize).size(), 1u);
    EXPECT_EQ(calls(Slot::updateItemSize)[0].context, picture.context());
    // Set only now, so the first validation runs with the default result and the second shows that
    // a failure is passed on.
    setResult(Slot::updateItemSize, E_OUTOFMEMORY);
    EXPECT_EQ(wia_->drvValidateItemProperties(picture.context(), 0, 1, &format, &error_),
              E_OUTOFMEMORY);
}

// Runs without initialize(), since the pointers are checked before the camera is needed. The code
// is E_POINTER, unlike the E_INVALIDARG that drvInitItemProperties gives for a null context.
TEST_F(MiniDrvTest, ValidationRefusesMissingPointers) {
    qvtrace::Capture capture;
    const PROPSPEC property = spec(WIA_IPA_TYMED);
    ServiceItem picture(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
    // The device error is cleared even though the call is refused.
    EXPECT_EQ(wia_->drvValidateItemProperties(nullptr, 0, 1, &property, &error_), E_POINTER);
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(wia_->drvValidateItemProperties(picture.context(), 0, 1, nullptr, &error_),
              E_POINTER);
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("invalid input pointers pWiasContext or pPropSpec == NULL"));
#endif
}

TEST_F(MiniDrvTest, FormatListFollowsThePreferredFormat) {
    struct Case {
        const char* what;
        const GUID* preferred;  // null: the property does not exist
        // The order is part of the contract. The preferred format comes first for both media, then
        // the two bitmap entries, which stand in opposite order for TIFF and JPEG. EXIF and a
        // missing property share the same two-entry fallback.
        std::vector<std::pair<GUID, LONG>> expected;
    } cases[] = {
        {"TIFF",
         &WiaImgFmt_TIFF,
         {{WiaImgFmt_TIFF, TYMED_FILE},
          {WiaImgFmt_TIFF, TYMED_CALLBACK},
          {WiaImgFmt_MEMORYBMP, TYMED_CALLBACK},
          {WiaImgFmt_BMP, TYMED_FILE}}},
        {"JPEG",
         &WiaImgFmt_JPEG,
         {{WiaImgFmt_JPEG, TYMED_FILE},
          {WiaImgFmt_JPEG, TYMED_CALLBACK},
          {WiaImgFmt_BMP, TYMED_FILE},
          {WiaImgFmt_MEMORYBMP, TYMED_CALLBACK}}},
        {"EXIF",
         &WiaImgFmt_EXIF,
         {{WiaImgFmt_UNDEFINED, TYMED_FILE}, {WiaImgFmt_UNDEFINED, TYMED_CALLBACK}}},
        {"none",
         nullptr,
         {{WiaImgFmt_UNDEFINED, TYMED_FILE}, {WiaImgFmt_UNDEFINED, TYMED_CALLBACK}}},
    };
    // What each call handed out, checked again after every later call.
    std::vector<std::pair<const WIA_FORMAT_INFO*, const Case*>> handedOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            // The item lives only until the end of this case, yet its list is read again after the
            // loop, so the list must not belong to the item.
            ServiceItem picture(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
            if (c.preferred != nullptr) {
                picture.declareGuid(WIA_IPA_PREFERRED_FORMAT, *c.preferred);
            }
            LONG count = -1;
            WIA_FORMAT_INFO* list = nullptr;
            error_ = -7;
            ASSERT_EQ(wia_->drvGetWiaFormatInfo(picture.context(), 0, &count, &list, &error_),
                      S_OK);
            EXPECT_EQ(error_, 0);
            // Stops the case on a wrong count, because the loop below indexes the expected entries
            // by it.
            ASSERT_EQ(count, static_cast<LONG>(c.expected.size()));
            for (LONG i = 0; i < count; ++i) {
                EXPECT_TRUE(list[i].guidFormatID == c.expected[i].first) << i;
                EXPECT_EQ(list[i].lTymed, c.expected[i].second) << i;
            }
            // The list is kept and not freed: the caller only borrows it. The pointer to the case
            // stays valid because the table does not move.
            handedOut.emplace_back(list, &c);
        }();
    }
    // A later item's call never rewrites an answer already given.
    for (const auto& [list, given] : handedOut) {
        SCOPED_TRACE(given->what);
        for (std::size_t i = 0; i < given->expected.size(); ++i) {
            EXPECT_TRUE(list[i].guidFormatID == given->expected[i].first) << i;
            EXPECT_EQ(list[i].lTymed, given->expected[i].second) << i;
        }
    }
    // The lists are the device object's, shared by the items of a kind.
    ServiceItem another(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
    another.declareGuid(WIA_IPA_PREFERRED_FORMAT, WiaImgFmt_JPEG);
    LONG count = 0;
    WIA_FORMAT_INFO* list = nullptr;
    ASSERT_EQ(wia_->drvGetWiaFormatInfo(another.context(), 0, &count, &list, &error_), S_OK);
    // A case that failed early adds no entry and would shift the positions; index 1 is the JPEG
    // row only when all four are there.
    ASSERT_EQ(handedOut.size(), 4u);
    // Comparing addresses shows that a second JPEG item gets the very same array, not an equal
    // copy.
    EXPECT_EQ(list, handedOut[1].first);
}

// Two threads asking for the lists of two kinds of item at once each get
// their own kind's list, whole, every time.
TEST_F(MiniDrvTest, FormatListsAskedForAtOnceNeverMix) {
    // Both items are fully declared before the second thread starts, so from then on the threads
    // only ask for lists.
    ServiceItem tiff(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
    tiff.declareGuid(WIA_IPA_PREFERRED_FORMAT, WiaImgFmt_TIFF);
    ServiceItem jpeg(WiaItemTypeImage | WiaItemTypeFile, wia_.get());
    jpeg.declareGuid(WIA_IPA_PREFERRED_FORMAT, WiaImgFmt_JPEG);
    std::atomic<int> wrong{0};
    // The outputs are locals, since the fixture's error_ would be shared by both threads. The
    // first two entries are enough to tell the kinds apart: they hold the preferred format, while
    // the bitmap entries occur in both lists.
    const auto ask = [&](BYTE* context, const GUID& first) {
        for (int i = 0; i < 2000; ++i) {
            LONG count = 0;
            LONG error = 0;
            WIA_FORMAT_INFO* list = nullptr;
            // The entries are read only after the result and the count have been accepted, so a
            // failed call is counted without touching a null list.
            if (wia_->drvGetWiaFormatInfo(context, 0, &count, &list, &error) != S_OK ||
                count != 4 || list[0].guidFormatID != first || list[1].guidFormatID != first) {
                ++wrong;
            }
        }
    };
    std::thread other([&] { ask(tiff.context(), WiaImgFmt_TIFF); });
    ask(jpeg.context(), WiaImgFmt_JPEG);
    // The join comes before the counter is read, so the answers of both threads are included.
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MiniDrvTest, FormatListWithoutMemory) {
    // Makes the next CoTaskMemAlloc fail. It must be armed before the first request, because a
    // list that has already been built is handed out again without allocating.
    win32::injectFault(win32::Fault::CoTaskMemAlloc, 1);
    LONG count = -1;
    WIA_FORMAT_INFO* list = nullptr;
    EXPECT_EQ(wia_->drvGetWiaFormatInfo(nullptr, 0, &count, &list, &error_), E_OUTOFMEMORY);
    EXPECT_EQ(list, nullptr);
    // The failure is not remembered: the same request succeeds once memory is available. A null
    // context is treated like an item without a preferred format, which gives the two fallback
    // entries.
    EXPECT_EQ(wia_->drvGetWiaFormatInfo(nullptr, 0, &count, &list, &error_), S_OK);
    EXPECT_EQ(count, 2);
}

// Zero has its own text, and one value on each side of it stands for the rest, so a test for
// positive codes alone would be noticed.
TEST_F(MiniDrvTest, DeviceErrorTexts) {
    struct Case {
        LONG value;
        std::u16string text;
    } cases[] = {{0, u"No Error"},
                 {1, u"Device Error, Unknown Error"},
                 {-1, u"Device Error, Unknown Error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        [&] {  // a failed ASSERT ends this case only
            LPOLESTR text = nullptr;
            LONG error = -7;
            ASSERT_EQ(wia_->drvGetDeviceErrorStr(0, c.value, &text, &error), S_OK);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(std::u16string(text), c.text);
            // The text is a task memory block that passes to the caller, unlike the format lists.
            CoTaskMemFree(text);
        }();
    }
    LONG error = -7;
    // With nowhere to put the text the call is refused, but the device error is still written.
    EXPECT_EQ(wia_->drvGetDeviceErrorStr(0, 0, nullptr, &error), E_INVALIDARG);
    EXPECT_EQ(error, 0);
}

// These answers need neither a camera nor a context. The last column pins down which calls set the
// device error to 0: locking does, for instance, and unlocking leaves the sentinel.
TEST_F(MiniDrvTest, FixedAnswersAndTheDeviceErrorTheyWrite) {
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
        LONG errorAfter;
    } cases[] = {
        {"lock", [&] { return wia_->drvLockWiaDevice(nullptr, 0, &error_); }, S_OK, 0},
        {"unlock", [&] { return wia_->drvUnLockWiaDevice(nullptr, 0, &error_); }, S_OK, -7},
        {"analyse", [&] { return wia_->drvAnalyzeItem(nullptr, 0, &error_); }, E_NOTIMPL, 0},
        {"write", [&] { return wia_->drvWriteItemProperties(nullptr, 0, nullptr, &error_); }, S_OK,
         -7},
        {"acquire without an item",
         [&] { return wia_->drvAcquireItemData(nullptr, 0, nullptr, &error_); }, E_INVALIDARG, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        error_ = -7;
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(error_, c.errorAfter);
    }
}

// The command is answered by the device object after it has cleared the new item. The device error
// keeps its sentinel and the camera records nothing.
TEST_F(MiniDrvTest, SynchroniseIsAnsweredWithoutTheCamera) {
    initialize();
    IWiaDrvItem* item = reinterpret_cast<IWiaDrvItem*>(0x1);
    error_ = -7;
    EXPECT_EQ(wia_->drvDeviceCommand(nullptr, 0, &WIA_CMD_SYNCHRONIZE, &item, &error_), S_OK);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(error_, -7);
    EXPECT_TRUE(calls(Slot::deviceCommand).empty());
    // The pointer for a new item may be null, so the clearing has to test it first.
    EXPECT_EQ(wia_->drvDeviceCommand(nullptr, 0, &WIA_CMD_SYNCHRONIZE, nullptr, &error_), S_OK);
}

// Two things are kept apart here: the identity strings, stored once, and the item tree, built
// again on each call and owned by the caller.
TEST_F(MiniDrvTest, InitializeWiaKeepsTheFirstIdentityAndBuildsATreeEachTime) {
    initialize();
    setResult(Slot::wiaInitialize, E_FAIL);  // not looked at: the tree is built all the same
    // A context without an item is enough, because the test only checks that the same pointer
    // reaches the camera's tree building.
    BYTE* rootContext = wiaservc::ItemContext::open(nullptr);
    BSTR firstId = SysAllocString(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001");
    BSTR secondId = SysAllocString(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0002");
    BSTR rootName = SysAllocString(u"0001\\Root");
    // That this is not null matters: with an STI device the first identity is kept, while without
    // one each call copies it anew.
    IUnknown* stiDevice = reinterpret_cast<IUnknown*>(sti_.get());
    IWiaDrvItem* roots[2] = {};
    for (int i = 0; i < 2; ++i) {
        // A sentinel that shows the inner object is set to null on success too.
        IUnknown* inner = reinterpret_cast<IUnknown*>(0x1);
        error_ = -7;
        EXPECT_EQ(wia_->drvInitializeWia(rootContext, 0, i == 0 ? firstId : secondId, rootName,
                                         stiDevice, nullptr, &roots[i], &inner, &error_),
                  S_OK);
        EXPECT_EQ(inner, nullptr);
        EXPECT_NE(roots[i], nullptr);
    }
    EXPECT_NE(roots[0], roots[1]) << "a new tree each time";
    const auto initialized = calls(Slot::wiaInitialize);
    ASSERT_EQ(initialized.size(), 2u);
    EXPECT_EQ(initialized[0].pointers[0], static_cast<const void*>(wia_.get()));
    // The stored identity is still the first one, but the camera is told the id of the current
    // call.
    EXPECT_EQ(initialized[1].text, std::u16string(secondId)) << "the camera sees every call";
    EXPECT_EQ(calls(Slot::buildImageTree).size(), 2u);
    EXPECT_EQ(calls(Slot::buildImageTree)[0].context, rootContext);

    // The strings of the first call are kept: a later call copies nothing, so
    // no string allocation of its own can fail it.
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        script().pictures = -1;  // the camera allocates nothing either
    }
    // Armed after the strings above were made, so only an allocation during the next call could
    // use it up.
    win32::injectFault(win32::Fault::SysAllocString, 1);
    IWiaDrvItem* none = nullptr;
    IUnknown* inner = nullptr;
    EXPECT_EQ(wia_->drvInitializeWia(rootContext, 0, secondId, rootName, stiDevice, nullptr, &none,
                                     &inner, &error_),
              E_FAIL)
        << "no root; no copy was attempted";
    // True means the fault was still waiting, so no string was allocated in between. A copy would
    // have consumed it and returned E_OUTOFMEMORY instead of E_FAIL.
    EXPECT_TRUE(win32::takeInjectedFault(win32::Fault::SysAllocString)) << "left unused";
    EXPECT_EQ(calls(Slot::buildImageTree).size(), 3u);
    // Both trees belong to the test. Each is taken apart while its root is still referenced, and
    // only then is the root released.
    for (IWiaDrvItem* root : roots) {
        root->UnlinkItemTree(0);
        root->Release();
    }
    wiaservc::ItemContext::close(rootContext);
    SysFreeString(firstId);
    SysFreeString(secondId);
    SysFreeString(rootName);
}

// Without an STI device every drvInitializeWia copies the identity again;
// two at once each free only the copy they replace.
TEST_F(MiniDrvTest, InitializeWiaOnTwoThreadsFreesEachIdentityOnce) {
    initialize();
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        script().pictures = -1;  // no tree: only the identity's copies are at stake
    }
    BSTR id = SysAllocString(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001");
    BSTR rootName = SysAllocString(u"0001\\Root");
    // Counted after the test's own two strings exist, so the difference at the end is only what
    // the device object holds.
    const long strings = win32::liveBstrCount();
    const auto initializeOften = [&] {
        // Two threads with 300 calls each copy two strings per call, 1200 in all. With one copy of
        // each kept, 1198 must have been freed; a lost copy would raise the final count and a
        // double free would upset it.
        for (int i = 0; i < 300; ++i) {
            IWiaDrvItem* root = nullptr;
            IUnknown* inner = nullptr;
            LONG error = 0;
            // The result is not looked at: with no tree to build the call fails, but only after it
            // has replaced the identity.
            wia_->drvInitializeWia(nullptr, 0, id, rootName, nullptr, nullptr, &root, &inner,
                                   &error);
        }
    };
    std::thread other(initializeOften);
    initializeOften();
    other.join();
    EXPECT_EQ(win32::liveBstrCount(), strings + 2) << "one copy of each string kept";
    SysFreeString(id);
    SysFreeString(rootName);
}

TEST_F(MiniDrvTest, InitializeWiaWithoutRootFails) {
    initialize();
    {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        // Makes the scripted camera deliver no root at all.
        script().pictures = -1;
    }
    qvtrace::Capture capture;
    // Both outputs start as sentinels, because a caller must not find a stale pointer in them
    // after a failure.
    IWiaDrvItem* root = reinterpret_cast<IWiaDrvItem*>(0x1);
    IUnknown* inner = reinterpret_cast<IUnknown*>(0x1);
    BSTR id = SysAllocString(u"id");
    EXPECT_EQ(wia_->drvInitializeWia(nullptr, 0, id, id, nullptr, nullptr, &root, &inner, &error_),
              E_FAIL);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(error_, 0);
#if defined(QV_TRACING)
    EXPECT_TRUE(capture.contains("root node is null"));
#endif
    SysFreeString(id);
}

// Pins the order inside the call: outputs cleared, camera told, identity copied, tree built. A
// failed copy ends it before the last step, so there is no tree to clean up.
TEST_F(MiniDrvTest, InitializeWiaOutOfMemoryBuildsNoTree) {
    initialize();
    BSTR id = SysAllocString(u"id");
    // Sentinels: the outputs are settled before the copy that fails.
    IWiaDrvItem* root = reinterpret_cast<IWiaDrvItem*>(0x1);
    IUnknown* inner = reinterpret_cast<IUnknown*>(0x1);
    error_ = -7;
    // Armed after the id was allocated, which would otherwise have taken the fault. No identity is
    // stored yet, so the call has to make a copy even though an STI device is given.
    win32::injectFault(win32::Fault::SysAllocString, 1);
    EXPECT_EQ(
        wia_->drvInitializeWia(nullptr, 0, id, id, sti_.get(), nullptr, &root, &inner, &error_),
        E_OUTOFMEMORY);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(calls(Slot::wiaInitialize).size(), 1u) << "the camera was told first";
    EXPECT_TRUE(calls(Slot::buildImageTree).empty());
    SysFreeString(id);
}

}  // namespace
}  // namespace fronttest
