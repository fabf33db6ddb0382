// Picture transfers as an application gets them: through the host's transfer
// API, the service stand-in and the driver module (with the picture camera
// behind the device object). Bitmap files are read back by ImageMagick and
// compared with djpeg's pixels.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "front/DriverClass.h"
#include "host/wiahost/WiaSession.h"
#include "host/wiahost/WiaTransfer.h"
#include "tests/imaging/PictureTools.h"
#include "tests/support/TestCamera.h"

namespace imagingtest {
namespace {

// The literal has its top bit set and so is unsigned, hence the cast to the signed HRESULT. That
// bit also makes it a failure code. Both kinds of broken picture must give exactly this value.
constexpr HRESULT kInvalidPicture = static_cast<HRESULT>(0x8007000D);

// Reads four little-endian bytes as a signed number; the caller makes sure that offset + 3 is
// inside bytes. The last byte is widened to unsigned first, so that a byte of 0x80 or more does
// not shift into the sign bit of an int. Example: 87 FF FF FF gives 0xFFFFFF87, which is -121.
std::int32_t at32(const Bytes& bytes, size_t offset) {
    return static_cast<std::int32_t>(bytes[offset] | bytes[offset + 1] << 8 |
                                     bytes[offset + 2] << 16 |
                                     static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// Keeps what the application was sent, in order, and answers it. A message is stored before it is
// answered, so a refused message is in the list too and counts as sent.
class Recorder final : public wiahost::TransferObserver {
public:
    HRESULT onMessage(const wiahost::TransferMessage& message, const BYTE* data) override {
        messages.push_back(message);
        // A message without data still adds an empty entry, which keeps contents[i] paired with
        // messages[i].
        contents.emplace_back(data == nullptr ? Bytes{} : Bytes(data, data + message.length));
        return answer ? answer(message) : S_OK;
    }
    std::vector<wiahost::TransferMessage> messages;
    std::vector<Bytes> contents;
    // Left empty, it accepts every message with S_OK.
    std::function<HRESULT(const wiahost::TransferMessage&)> answer;
};

// The application's callback for hand-made transfer contexts.
class NullCallback final : public IWiaMiniDrvCallBack {
public:
    virtual ~NullCallback() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constants because the object lives on a test's stack and ends with it,
    // whatever the driver adds or releases.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE MiniDrvCallback(LONG, LONG, LONG, LONG, LONG,
                                              PMINIDRV_TRANSFER_CONTEXT, LONG) override {
        // S_OK lets a transfer go on, so a test that uses this callback never ends one by its
        // answer; the count shows whether the driver called at all.
        ++calls;
        return S_OK;
    }
    int calls = 0;
};

class TransferTest : public ::testing::Test {
protected:
    // The camera script is shared by all tests of the process, so it is reset on both sides of
    // each one.
    void SetUp() override { testcamera::reset(); }
    void TearDown() override {
        // The session goes first, while the camera it talks to still has its script.
        session_.close();
        testcamera::reset();
    }

    // Brings the session up to the point where pictures can be acquired. The pictures are served
    // before the session opens, so that they are in place when the items are listed. The function
    // returns void because the ASSERT macros leave it with a plain return.
    void start(std::vector<testcamera::Picture> pictures) {
        testcamera::servePictures(std::move(pictures));
        ASSERT_EQ(session_.open(QV_IMAGING_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session_.initialize(u"picturecamera"), S_OK);
        ASSERT_EQ(session_.initializeWia(u"device", u"Root"), S_OK);
        // Entry 0 of the items is not a picture, so the loop starts at 1. item() adds 1 for the
        // same reason: picture 0 is entry 1.
        for (size_t i = 1; i < session_.items().size(); ++i) {
            ASSERT_EQ(session_.initItemProperties(session_.items()[i].context), S_OK);
        }
    }
    // The at() throws for a picture that was never listed, for instance when start() failed half
    // way.
    BYTE* item(size_t picture) { return session_.items().at(picture + 1).context; }
    // Counts the picture requests that reached the camera, read under the camera's lock. It is how
    // tests tell a refusal by the driver's checks, which leaves the count alone, from a failure
    // later on.
    int imageCalls() {
        std::lock_guard<std::mutex> guard(testcamera::lock());
        return static_cast<int>(testcamera::script().callsTo(testcamera::Slot::getImage).size());
    }

    HRESULT acquire(size_t picture, const GUID& format, LONG tymed, LONG bufferSize = 65536) {
        wiahost::AcquireOptions options;
        options.format = format;
        options.tymed = tymed;
        options.callbackBufferSize = bufferSize;
        options.observer = &recorder_;
        // Drops the messages of the transfer before and also the answer function. A test that
        // refuses messages therefore fills the options itself and calls wiahost::acquire directly.
        // The observer pointer set above stays valid, because the member is assigned in place.
        recorder_ = Recorder{};
        return wiahost::acquire(session_, item(picture), options, acquired_);
    }

    // The file ImageMagick reads back from a BMP file, as top-down RGB.
    Pixels readBack(const Bytes& bmp) {
        writeFile(scratch_.path("picture.bmp"), bmp);
        // The bmp: and ppm: prefixes fix both formats, so ImageMagick does not choose them from
        // the content or the file name.
        if (!run("convert-im6.q16 'bmp:" + scratch_.path("picture.bmp") +
                 "' 'ppm:" + scratch_.path("back.ppm") + "'")) {
            // Empty pixels differ from any real picture, so a file the tool cannot read fails the
            // caller's comparison.
            return {};
        }
        return readPnm(scratch_.path("back.ppm"));
    }

    Scratch scratch_;
    wiahost::WiaSession session_;
    Recorder recorder_;
    // Overwritten by each acquire. Its delivered bytes and its file can differ: for a 641 pixel
    // wide bitmap the rows are delivered unpadded but are padded in the file.
    wiahost::AcquiredPicture acquired_;
};

TEST_F(TransferTest, TransferContextsAreCheckedBeforeAnyByteIsWritten) {
    // The 500 bytes are no real JPEG. That does not matter here, since no case is meant to get as
    // far as a decoded picture.
    start({{Bytes(500, 1), WiaImgFmt_JPEG, 10, 10}});
    NullCallback callback;
    // Filled with 0xEE, so that a byte written by a refused transfer shows up in the comparison
    // after the loop.
    Bytes buffer(4096, 0xEE);
    // Returns a context with nothing wrong but what the medium and format bring in, so each case
    // below fails for one reason only.
    auto context = [&](LONG tymed, const GUID& format) {
        MINIDRV_TRANSFER_CONTEXT c{};
        c.lSize = sizeof c;
        c.tymed = tymed;
        c.guidFormatID = format;
        c.pTransferBuffer = buffer.data();
        c.lBufferSize = 4096;
        c.pIWiaMiniDrvCallBack = &callback;
        return c;
    };
    // A case either spoils one field or, with spoil left null, names a format its medium does not
    // take. The offset 4097 is the first one beyond the 4096 byte buffer.
    struct Case {
        const char* what;
        std::function<void(MINIDRV_TRANSFER_CONTEXT&)> spoil;
        LONG tymed;
        const GUID* format;
    } cases[] = {
        {"size 0", [](auto& c) { c.lSize = 0; }, TYMED_FILE, &WiaImgFmt_JPEG},
        {"the 32-bit size", [](auto& c) { c.lSize = 120; }, TYMED_FILE, &WiaImgFmt_JPEG},
        {"file memory bitmap", nullptr, TYMED_FILE, &WiaImgFmt_MEMORYBMP},
        {"memory PNG", nullptr, TYMED_HGLOBAL, &WiaImgFmt_PNG},
        {"callback PNG", nullptr, TYMED_CALLBACK, &WiaImgFmt_PNG},
        {"no buffer", [](auto& c) { c.pTransferBuffer = nullptr; }, TYMED_FILE, &WiaImgFmt_JPEG},
        {"negative buffer size", [](auto& c) { c.lBufferSize = -1; }, TYMED_FILE, &WiaImgFmt_JPEG},
        {"offset past the buffer", [](auto& c) { c.cbOffset = 4097; }, TYMED_FILE, &WiaImgFmt_JPEG},
        {"negative offset", [](auto& c) { c.cbOffset = -4; }, TYMED_CALLBACK, &WiaImgFmt_JPEG},
        {"callback transfer without a callback", [](auto& c) { c.pIWiaMiniDrvCallBack = nullptr; },
         TYMED_CALLBACK, &WiaImgFmt_BMP},
    };
    LONG error = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh context for each case, because spoil changes it.
        MINIDRV_TRANSFER_CONTEXT transfer = context(c.tymed, *c.format);
        if (c.spoil) {
            c.spoil(transfer);
        }
        EXPECT_EQ(session_.miniDriver()->drvAcquireItemData(item(0), 0, &transfer, &error),
                  E_INVALIDARG);
    }
    EXPECT_EQ(session_.miniDriver()->drvAcquireItemData(item(0), 0, nullptr, &error), E_INVALIDARG);
    // Checked once after all the refusals: together they may not touch the buffer, call the
    // application or ask the camera.
    EXPECT_EQ(buffer, Bytes(4096, 0xEE));
    EXPECT_EQ(callback.calls, 0);
    EXPECT_EQ(imageCalls(), 0) << "the camera was asked for a picture";

    // A callback offset at which the service's header would end past 32 bits:
    // refused before the header goes out.
    MINIDRV_TRANSFER_CONTEXT late = context(TYMED_CALLBACK, WiaImgFmt_BMP);
    // The 54 byte bitmap header added to this offset would end 44 past the largest LONG. The
    // buffer checks alone do not settle this case, as the offset is positive.
    late.cbOffset = std::numeric_limits<LONG>::max() - 10;
    EXPECT_EQ(session_.miniDriver()->drvAcquireItemData(item(0), 0, &late, &error), E_INVALIDARG);
    // The refusal must leave the offset as the caller set it.
    EXPECT_EQ(late.cbOffset, std::numeric_limits<LONG>::max() - 10);
    EXPECT_EQ(callback.calls, 0);
    EXPECT_EQ(imageCalls(), 0);

    // A multi-page file transfer is not checked for its format: it reaches
    // the camera and fails only in the converter.
    MINIDRV_TRANSFER_CONTEXT multipage = context(TYMED_MULTIPAGE_FILE, WiaImgFmt_PNG);
    // E_FAIL instead of E_INVALIDARG, together with one camera call, shows that the failure comes
    // after the argument checks.
    EXPECT_EQ(session_.miniDriver()->drvAcquireItemData(item(0), 0, &multipage, &error), E_FAIL);
    EXPECT_EQ(imageCalls(), 1);
}

// The width is chosen for its padding: 641 pixels of 3 bytes make 1923, one short of a multiple of
// four. With 7 rows the delivered picture has 54 + 13461 bytes and the file 54 + 13468.
TEST_F(TransferTest, BitmapFileIsABmpThatToolsReadWithPaddedRows) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(641, 7), "");
    // JPEG is lossy, so the expected pixels are what djpeg decodes and not the test pixels that
    // went in.
    const Pixels oracle = djpeg(scratch_, jpeg);
    start({{jpeg, WiaImgFmt_JPEG, 641, 7}});
    ASSERT_EQ(acquire(0, WiaImgFmt_BMP, TYMED_FILE), S_OK);
    const Bytes rows = bgrRows(oracle, true);
    // The 54 bytes are the 14 byte file header and the 40 byte info header. This has to be an
    // ASSERT: the comparison below reads rows.size() bytes behind the header without a check of
    // its own.
    ASSERT_EQ(acquired_.delivered.size(), 54 + rows.size()) << "unpadded rows of 1923 bytes";
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), acquired_.delivered.begin() + 54));
    EXPECT_EQ(acquired_.file.size(), 54u + 1924 * 7) << "padded to four bytes in the file";
    const Pixels back = readBack(acquired_.file);
    EXPECT_EQ(back.width, 641);
    EXPECT_TRUE(back.samples == oracle.samples) << "ImageMagick reads other pixels";
    for (const auto& m : recorder_.messages) {
        EXPECT_EQ(m.reason, IT_MSG_STATUS) << "a file transfer reports progress only";
        EXPECT_EQ(m.status, IT_STATUS_TRANSFER_FROM_DEVICE);
    }
    // The loop above passes on an empty list, and back() needs an entry.
    ASSERT_FALSE(recorder_.messages.empty());
    EXPECT_EQ(recorder_.messages.back().percent, 100);
}

// The picture comes from the camera first, so that the one header the
// application gets describes the rows: progress, the header, then the bands.
TEST_F(TransferTest, CallbackBitmapsSendProgressThenTheHeaderThenTopDownBands) {
    // A row of 160 pixels has 480 bytes and needs no padding, and the buffer of 4800 holds ten
    // rows. The 121 rows thus leave one over, which makes a last band shorter than the others.
    const Bytes jpeg = cjpeg(scratch_, testPixels(160, 121), "-progressive");
    const Pixels oracle = djpeg(scratch_, jpeg);
    start({{jpeg, WiaImgFmt_JPEG, 160, 121}});
    for (const GUID* format : {&WiaImgFmt_BMP, &WiaImgFmt_MEMORYBMP}) {
        // A memory bitmap lacks the 14 byte file header in front of the 40 byte info header.
        const LONG header = *format == WiaImgFmt_BMP ? 54 : 40;
        SCOPED_TRACE(header);
        ASSERT_EQ(acquire(0, *format, TYMED_CALLBACK, 480 * 10), S_OK);
        const auto& messages = recorder_.messages;
        ASSERT_GT(messages.size(), 3u);
        size_t i = 0;
        LONG percent = 0;
        // Steps over the leading status messages and leaves i at the first data message. The
        // percentage may repeat but not fall. It starts at 0, so a transfer without any progress
        // fails the check for 100.
        for (; i < messages.size() && messages[i].reason == IT_MSG_STATUS; ++i) {
            EXPECT_EQ(messages[i].status, IT_STATUS_TRANSFER_FROM_DEVICE);
            EXPECT_GE(messages[i].percent, percent);
            percent = messages[i].percent;
        }
        EXPECT_EQ(percent, 100) << "the whole picture arrived before the header";
        ASSERT_LT(i, messages.size());
        EXPECT_EQ(messages[i].reason, IT_MSG_DATA);
        EXPECT_EQ(messages[i].status, IT_STATUS_TRANSFER_TO_CLIENT);
        EXPECT_EQ(messages[i].percent, 0) << "the header goes out at 0 percent";
        EXPECT_EQ(messages[i].offset, 0);
        EXPECT_EQ(messages[i].length, header);
        // The height field is 8 bytes into the info header, so it is read at 22 in a BMP and at 8
        // in a memory bitmap. A negative height means that the top row comes first.
        EXPECT_EQ(at32(recorder_.contents[i], header - 40 + 8), -121) << "top-down header";
        ++i;
        LONG offset = header;
        for (; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].reason, IT_MSG_DATA);
            // Each band has to start where the one before it ended, the first right after the
            // header, so no gap, overlap or late status message gets through.
            EXPECT_EQ(messages[i].offset, offset);
            offset += messages[i].length;
        }
        // The percentage counts the rows sent before the band. The last band starts after 120 of
        // 121 rows and so reports 99, not 100.
        EXPECT_EQ(messages.back().percent, 120 * 100 / 121);
        // The rows are expected top-down here, unlike in the file transfer, where the same helper
        // is called with true.
        const Bytes rows = bgrRows(oracle, false);
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), acquired_.delivered.begin() + header));
        EXPECT_TRUE(readBack(acquired_.file).samples == oracle.samples);
    }
}

TEST_F(TransferTest, JpegPassesThroughByteForByteOnBothPaths) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(320, 240), "");
    start({{jpeg, WiaImgFmt_JPEG, 320, 240}});
    ASSERT_EQ(acquire(0, WiaImgFmt_JPEG, TYMED_FILE), S_OK);
    EXPECT_TRUE(acquired_.file == jpeg);
    // The buffer of 4000 bytes makes the picture arrive in chunks, which have to join up to the
    // same bytes.
    ASSERT_EQ(acquire(0, WiaImgFmt_JPEG, TYMED_CALLBACK, 4000), S_OK);
    EXPECT_TRUE(acquired_.file == jpeg);
    EXPECT_EQ(acquired_.context.lHeaderSize, 0);
    const auto& first = recorder_.messages.front();
    EXPECT_EQ(first.reason, IT_MSG_STATUS) << "no header ahead of a JPEG";
    EXPECT_EQ(recorder_.messages.back().percent, 100);
    // The last chunk has to end exactly at the size of the JPEG.
    EXPECT_EQ(recorder_.messages.back().offset + recorder_.messages.back().length,
              static_cast<LONG>(jpeg.size()));
}

TEST_F(TransferTest, AnEstimatedGeometryThatIsWrongIsCorrected) {
    const Bytes jpeg = cjpeg(scratch_, testPixels(1280, 960), "");
    const Pixels oracle = djpeg(scratch_, jpeg);
    // The camera states 960 by 1280 for a picture of 1280 by 960. The pixel count is the same, so
    // a check of sizes alone would not notice; the width, height and samples below do.
    start({{jpeg, WiaImgFmt_JPEG, 960, 1280}});
    struct Case {
        const GUID* format;
        LONG tymed;
        int headers;  // header messages an application sees
    } cases[] = {
        {&WiaImgFmt_BMP, TYMED_FILE, 0},
        {&WiaImgFmt_BMP, TYMED_CALLBACK, 1},
        {&WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tymed);
        [&] {  // a failed ASSERT ends this case only
            ASSERT_EQ(acquire(0, *c.format, c.tymed), S_OK);
            int headers = 0;
            for (const auto& m : recorder_.messages) {
                // Rows follow the header, so a data message at offset 0 can only be a header. Two
                // of them would mean that one with the wrong geometry had gone out first.
                headers += m.reason == IT_MSG_DATA && m.offset == 0;
            }
            EXPECT_EQ(headers, c.headers);
            EXPECT_EQ(acquired_.context.lWidthInPixels, 1280);
            const Pixels back = readBack(acquired_.file);
            EXPECT_EQ(back.width, 1280);
            EXPECT_EQ(back.height, 960);
            EXPECT_TRUE(back.samples == oracle.samples);
        }();
    }
}

TEST_F(TransferTest, TiffPicturesBecomeBitmapsOrPassThrough) {
    // TIFF keeps the samples as they are, so the results are compared with the test pixels
    // directly.
    const Pixels pixels = testPixels(33, 17);
    const Bytes file = tiff(scratch_, pixels, "-endian MSB");
    start({{file, WiaImgFmt_TIFF, 33, 17}});
    ASSERT_EQ(acquire(0, WiaImgFmt_BMP, TYMED_FILE), S_OK);
    EXPECT_TRUE(readBack(acquired_.file).samples == pixels.samples);
    // A row has 99 bytes, so three fit the buffer, and the 17 rows end in a band of two.
    ASSERT_EQ(acquire(0, WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 99 * 3), S_OK);
    EXPECT_TRUE(readBack(acquired_.file).samples == pixels.samples);
    ASSERT_EQ(acquire(0, WiaImgFmt_TIFF, TYMED_CALLBACK, 1000), S_OK);
    EXPECT_TRUE(acquired_.file == file);
    ASSERT_EQ(acquire(0, WiaImgFmt_TIFF, TYMED_FILE), S_OK) << "a TIFF file of a TIFF picture";
    EXPECT_TRUE(acquired_.file == file);
}

// The counterpart of the refusals above: it tests only that the argument check lets each pair of
// medium and format through to the camera.
TEST_F(TransferTest, EveryFormatOfItsMediumPassesTheCheck) {
    start({{cjpeg(scratch_, testPixels(16, 16), ""), WiaImgFmt_JPEG, 16, 16}});
    NullCallback callback;
    Bytes buffer(65536);
    struct Case {
        LONG tymed;
        const GUID* format;
    } cases[] = {
        {TYMED_FILE, &WiaImgFmt_BMP},      {TYMED_FILE, &WiaImgFmt_JPEG},
        {TYMED_FILE, &WiaImgFmt_EXIF},     {TYMED_FILE, &WiaImgFmt_TIFF},
        {TYMED_HGLOBAL, &WiaImgFmt_BMP},   {TYMED_HGLOBAL, &WiaImgFmt_JPEG},
        {TYMED_HGLOBAL, &WiaImgFmt_EXIF},  {TYMED_HGLOBAL, &WiaImgFmt_TIFF},
        {TYMED_CALLBACK, &WiaImgFmt_BMP},  {TYMED_CALLBACK, &WiaImgFmt_MEMORYBMP},
        {TYMED_CALLBACK, &WiaImgFmt_JPEG}, {TYMED_CALLBACK, &WiaImgFmt_EXIF},
        {TYMED_CALLBACK, &WiaImgFmt_TIFF},
    };
    LONG error = 0;
    int calls = imageCalls();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tymed) + " " + std::to_string(c.format->Data1));
        MINIDRV_TRANSFER_CONTEXT transfer{};
        transfer.lSize = sizeof transfer;
        transfer.tymed = c.tymed;
        transfer.guidFormatID = *c.format;
        transfer.pTransferBuffer = buffer.data();
        transfer.lBufferSize = static_cast<LONG>(buffer.size());
        transfer.pIWiaMiniDrvCallBack = &callback;
        // The result is ignored on purpose. A JPEG picture asked for in another format may still
        // fail after the camera was asked, which is not the matter here.
        session_.miniDriver()->drvAcquireItemData(item(0), 0, &transfer, &error);
        // The expected count goes up even when a case is refused, so after one refusal all later
        // cases fail too; the first one reported is the one to look at.
        EXPECT_EQ(imageCalls(), ++calls) << "refused before the camera was asked";
    }
}

// A message the application answers with anything but S_OK ends the
// transfer with that answer, unchanged (a failure stays a failure), and
// nothing is sent after it; only a TIFF file pass-through keeps S_OK whatever
// its status message is answered, the picture being whole in the buffer.
TEST_F(TransferTest, ARefusedMessageEndsTheTransferWithTheApplicationsAnswer) {
    const Pixels pixels = testPixels(16, 40);
    start({{cjpeg(scratch_, pixels, ""), WiaImgFmt_JPEG, 16, 40},
           {tiff(scratch_, pixels, ""), WiaImgFmt_TIFF, 16, 40}});
    constexpr HRESULT kOtherSuccess = 2;  // neither S_OK nor S_FALSE
    // Data messages are counted from 0, so -1 never matches one.
    constexpr int kStatus = -1;           // every status message
    // Where a data message is refused, dataMessages is refused + 1: the ones accepted before it
    // and the refused one itself. Where a status message is refused it is 0, as file transfers
    // send no data messages.
    struct Case {
        const char* what;
        size_t picture;
        const GUID* format;
        LONG tymed;
        int refused;  // the data message refused, from 0 (the header, where there is one)
        HRESULT answer;
        HRESULT result;
        size_t dataMessages;  // sent in all
    } cases[] = {
        {"JPEG chunk", 0, &WiaImgFmt_JPEG, TYMED_CALLBACK, 1, E_OUTOFMEMORY, E_OUTOFMEMORY, 2},
        {"JPEG chunk cancelled", 0, &WiaImgFmt_JPEG, TYMED_CALLBACK, 0, S_FALSE, S_FALSE, 1},
        {"bitmap header", 0, &WiaImgFmt_BMP, TYMED_CALLBACK, 0, E_FAIL, E_FAIL, 1},
        {"bitmap header cancelled", 0, &WiaImgFmt_BMP, TYMED_CALLBACK, 0, S_FALSE, S_FALSE, 1},
        {"memory bitmap band", 0, &WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 1, E_OUTOFMEMORY,
         E_OUTOFMEMORY, 2},
        {"memory bitmap band cancelled", 0, &WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 2, S_FALSE,
         S_FALSE, 3},
        {"memory bitmap band, another success", 0, &WiaImgFmt_MEMORYBMP, TYMED_CALLBACK, 2,
         kOtherSuccess, kOtherSuccess, 3},
        {"JPEG file's status", 0, &WiaImgFmt_JPEG, TYMED_FILE, kStatus, E_OUTOFMEMORY,
         E_OUTOFMEMORY, 0},
        {"TIFF file's status", 1, &WiaImgFmt_TIFF, TYMED_FILE, kStatus, E_OUTOFMEMORY, S_OK, 0},
        {"TIFF chunk", 1, &WiaImgFmt_TIFF, TYMED_CALLBACK, 1, E_FAIL, E_FAIL, 2},
        {"TIFF bitmap band", 1, &WiaImgFmt_BMP, TYMED_CALLBACK, 2, E_OUTOFMEMORY, E_OUTOFMEMORY, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the data messages of this case. The lambda holds it by reference, so the answer
        // function has to be replaced for every case, as it is below.
        int data = 0;
        // This camera reports progress without asking for an answer.
        recorder_.answer = [&](const wiahost::TransferMessage& m) {
            if (m.reason == IT_MSG_STATUS) {
                return c.refused == kStatus ? c.answer : S_OK;
            }
            // With refused at 2, messages 0 and 1 get S_OK and message 2 the case's answer.
            return data++ == c.refused ? c.answer : S_OK;
        };
        wiahost::AcquireOptions options;
        options.format = *c.format;
        options.tymed = c.tymed;
        // Ten rows of 16 pixels. The 40 rows make four bands, so more would follow any band
        // refused here.
        options.callbackBufferSize = 16 * 3 * 10;
        options.observer = &recorder_;
        // Only the messages are cleared; the answer set above has to stay.
        recorder_.messages.clear();
        EXPECT_EQ(wiahost::acquire(session_, item(c.picture), options, acquired_), c.result);
        size_t sent = 0;
        for (const auto& m : recorder_.messages) {
            sent += m.reason == IT_MSG_DATA;
        }
        EXPECT_EQ(sent, c.dataMessages) << "nothing after the refusal";
    }
}

TEST_F(TransferTest, ARefusedHeaderEndsTheTransferBeforeAnyRow) {
    start({{cjpeg(scratch_, testPixels(16, 16), ""), WiaImgFmt_JPEG, 16, 16}});
    // Progress messages get S_FALSE as well, yet the transfer goes on to the header, whose answer
    // is the one that counts.
    recorder_.answer = [](const wiahost::TransferMessage&) { return S_FALSE; };
    wiahost::AcquireOptions options;
    options.format = WiaImgFmt_MEMORYBMP;
    options.tymed = TYMED_CALLBACK;
    options.observer = &recorder_;
    EXPECT_EQ(wiahost::acquire(session_, item(0), options, acquired_), S_FALSE);
    ASSERT_FALSE(recorder_.messages.empty());
    EXPECT_EQ(recorder_.messages.back().reason, IT_MSG_DATA);
    EXPECT_EQ(recorder_.messages.back().offset, 0) << "the header, and nothing after it";
    // The offset moves on only after the application has accepted the data.
    EXPECT_EQ(acquired_.context.cbOffset, 0) << "a refused header is not counted";
}

TEST_F(TransferTest, BrokenPicturesFailAndTheProcessGoesOn) {
    const Bytes good = cjpeg(scratch_, testPixels(64, 48), "");
    // The first half keeps a valid start, so this picture fails during decoding, while the 3000
    // zero bytes do not even begin with a JPEG marker.
    const Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    start({{truncated, WiaImgFmt_JPEG, 64, 48},
           {Bytes(3000, 0x00), WiaImgFmt_JPEG, 64, 48},
           {good, WiaImgFmt_JPEG, 64, 48}});
    // Taken after start(), so that what the open session holds is not counted as a leak.
    const int descriptors = openDescriptors();
    for (size_t picture : {0, 1}) {
        SCOPED_TRACE(picture);
        EXPECT_EQ(acquire(picture, WiaImgFmt_BMP, TYMED_FILE), kInvalidPicture);
        EXPECT_EQ(acquire(picture, WiaImgFmt_BMP, TYMED_CALLBACK), kInvalidPicture);
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor or temporary file was left open";
    // The same session still delivers an intact picture after four failures.
    EXPECT_EQ(acquire(2, WiaImgFmt_BMP, TYMED_CALLBACK), S_OK);
}

}  // namespace
}  // namespace imagingtest
