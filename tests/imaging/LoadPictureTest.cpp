// The converter's entries: the picture fetched through the camera holder,
// the dispatch by the item's preferred format, the pause of file transfers.
#include <chrono>
#include <cstring>

#include "platform/wia/WiaServices.h"
#include "platform/wiaservc/ItemContext.h"
#include "tests/imaging/ConverterFixture.h"
#include "tests/support/TestCamera.h"

namespace imagingtest {
namespace {

// Drives both loading entries of the converter with a scripted camera in place of a real one.
// pictureItem puts one picture into the camera's script and builds the driver item and service
// context that the entries take; it has to run before a load that is meant to reach the camera.
// Each test then compares the returned code, the bytes delivered and the number of getImage calls.
// The script is shared state, so it is reset around every test and touched under its lock.
class LoadPictureTest : public ConverterTest {
protected:
    void SetUp() override {
        testcamera::reset();
        camera_.create();
    }
    // A null context means that pictureItem never opened one, so there is no item to give back
    // either. The context is closed before the reference to its item is dropped.
    void TearDown() override {
        if (context_ != nullptr) {
            wiaservc::ItemContext::close(context_);
            item_->Release();
        }
        testcamera::reset();
    }

    // An item for the camera's picture 0, with the preferred format given
    // (none: the property is not there).
    void pictureItem(const Bytes& bytes, const GUID* preferred) {
        testcamera::servePictures({{bytes, WiaImgFmt_JPEG, 0, 0}});
        BSTR name = SysAllocString(u"Picture0");
        BYTE* specific = nullptr;
        // The minidriver is never called here; the service only wants one.
        auto* driver = reinterpret_cast<IWiaMiniDrv*>(0x1000);
        ASSERT_EQ(wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile, name, name, driver,
                                    sizeof(int), &specific, &item_),
                  S_OK);
        SysFreeString(name);
        // The item's own data is a single int, zeroed here before any load can look at it.
        std::memset(specific, 0, sizeof(int));
        context_ = wiaservc::ItemContext::open(item_);
        // Without a preferred format the property is never even named, which is a different state
        // from a property holding an unsupported format. The dispatch test uses both.
        if (preferred != nullptr) {
            PROPID id = WIA_IPA_PREFERRED_FORMAT;
            LPOLESTR text = const_cast<LPOLESTR>(u"Preferred Format");
            ASSERT_EQ(wiasSetItemPropNames(context_, 1, &id, &text), S_OK);
            ASSERT_EQ(wiasWritePropGuid(context_, WIA_IPA_PREFERRED_FORMAT, *preferred), S_OK);
        }
    }
    // Counts the calls since the last reset of the script, so a test that loads several times
    // without a reset sees a running total.
    int imageCalls() {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        return static_cast<int>(testcamera::script().callsTo(testcamera::Slot::getImage).size());
    }

    CameraHolder camera_;
    IWiaDrvItem* item_ = nullptr;
    BYTE* context_ = nullptr;
};

// The two failing cases hand over a perfectly good JPEG, which shows that the item's property
// decides and not the content of the bytes.
TEST_F(LoadPictureTest, ThePreferredFormatChoosesTheConversion) {
    const Pixels pixels = testPixels(20, 10);
    const Bytes jpeg = cjpeg(scratch_, pixels, "");
    const Bytes tiffFile = tiff(scratch_, pixels, "");
    // JPEG loses detail, so its expected rows come from decoding the same file with djpeg. The
    // TIFF is uncompressed and can be held against the source pixels. At 20 pixels a row has 60
    // bytes, a multiple of four, so bitmap row padding plays no part.
    const Bytes jpegRows = bgrRows(djpeg(scratch_, jpeg), false);
    const Bytes tiffRows = bgrRows(pixels, false);
    struct Case {
        const char* what;
        const Bytes* picture;
        const GUID* preferred;
        HRESULT result;
        const Bytes* rows;
    } cases[] = {
        {"JPEG", &jpeg, &WiaImgFmt_JPEG, S_OK, &jpegRows},
        {"TIFF", &tiffFile, &WiaImgFmt_TIFF, S_OK, &tiffRows},
        {"EXIF", &jpeg, &WiaImgFmt_EXIF, E_FAIL, nullptr},
        {"no preferred format", &jpeg, nullptr, E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            // Every case gets a new item and a reset script, which is why the call count below is
            // 1 each time. In the first case there is no context yet and only the script is reset.
            TearDown();
            SetUp();
            pictureItem(*c.picture, c.preferred);
            callback_ = RecordingCallback{};
            transfer(WiaImgFmt_BMP, 4096, true, TYMED_CALLBACK);
            transfer_.lItemSize = 4096;
            EXPECT_EQ(converter_.LoadPictureCB(context_, &transfer_, camera_), c.result);
            // One call is expected in the failing cases too: the picture is fetched before its
            // format is found unusable.
            EXPECT_EQ(imageCalls(), 1);
            if (c.rows != nullptr) {
                EXPECT_TRUE(callback_.stream == *c.rows);
            }
            // The camera reports the bytes arriving before any band goes out.
            ASSERT_FALSE(callback_.messages.empty());
            EXPECT_EQ(callback_.messages.front().reason, IT_MSG_STATUS);
            EXPECT_EQ(callback_.messages.front().status, IT_STATUS_TRANSFER_FROM_DEVICE);
        }();
    }
}

// A failed fetch ends the transfer before any conversion with the camera's
// reason (the application's own stop, where it answered, is in the
// end-to-end tests: this camera asks nothing).
TEST_F(LoadPictureTest, ACameraFailureIsReturnedUnchangedBeforeAnyConversion) {
    // A hundred equal bytes are no JPEG, but the failing fetch means that nobody gets to decode
    // them.
    pictureItem(Bytes(100, 1), &WiaImgFmt_JPEG);
    struct Case {
        const char* what;
        HRESULT fetched;
        HRESULT result;
    } cases[] = {
        {"a device error", static_cast<HRESULT>(0x8007001F), static_cast<HRESULT>(0x8007001F)},
        {"cancelled, with no answer of the application seen", static_cast<HRESULT>(0x800704C7),
         static_cast<HRESULT>(0x800704C7)},
        {"the picture was deleted", static_cast<HRESULT>(0x80210009),
         static_cast<HRESULT>(0x80210009)},
        {"the camera went away", static_cast<HRESULT>(0x80210005),
         static_cast<HRESULT>(0x80210005)},
    };
    // The script is not reset between the cases, so this total runs on: four cases through two
    // entries end at 8.
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> guard(testcamera::lock());
            testcamera::script().result(testcamera::Slot::getImage) = c.fetched;
        }
        for (const bool byCallback : {true, false}) {
            callback_ = RecordingCallback{};
            transfer(WiaImgFmt_JPEG, 4096, true, byCallback ? TYMED_CALLBACK : TYMED_FILE);
            EXPECT_EQ(byCallback ? converter_.LoadPictureCB(context_, &transfer_, camera_)
                                 : converter_.LoadPicture(context_, &transfer_, camera_),
                      c.result);
            EXPECT_TRUE(callback_.messages.empty());
            // The buffer still holding its 0xEE filler throughout shows that not one byte was
            // written.
            EXPECT_EQ(buffer_, Bytes(4096, 0xEE)) << "nothing delivered";
            EXPECT_EQ(imageCalls(), ++calls);
        }
    }

    // This holder never had create called on it. Both this call and the one with a null transfer
    // must fail before getImage, so the total stays as it was.
    CameraHolder empty;
    EXPECT_EQ(converter_.LoadPictureCB(context_, &transfer_, empty), E_FAIL);
    EXPECT_EQ(converter_.LoadPictureCB(context_, nullptr, camera_), E_INVALIDARG);
    EXPECT_EQ(imageCalls(), calls);
}

TEST_F(LoadPictureTest, FileTransfersPauseBeforeAnything) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(8, 8), "");
    pictureItem(jpeg, &WiaImgFmt_JPEG);
    transfer(WiaImgFmt_JPEG, static_cast<LONG>(jpeg.size()), true);
    const auto start = std::chrono::steady_clock::now();
    // Even a call with a null transfer takes the full pause, which places the pause ahead of the
    // argument check.
    EXPECT_EQ(converter_.LoadPicture(context_, nullptr, camera_), E_INVALIDARG);
    const auto checked = std::chrono::steady_clock::now();
    EXPECT_EQ(converter_.LoadPicture(context_, &transfer_, camera_), S_OK);
    const auto done = std::chrono::steady_clock::now();
    // Only lower limits are tested, so a slow machine cannot fail the test.
    EXPECT_GE(checked - start, std::chrono::milliseconds(590)) << "the pause comes first";
    EXPECT_GE(done - checked, std::chrono::milliseconds(590));
    EXPECT_EQ(buffer_, jpeg);
    // The rejected first call never reached the camera; the one fetch belongs to the second call.
    EXPECT_EQ(imageCalls(), 1);
}

}  // namespace
}  // namespace imagingtest
