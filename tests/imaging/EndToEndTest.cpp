// Pictures from the simulated camera to an application, through the real
// driver module and the host's transfer API: every picture in every format
// and medium, compared with what the camera holds and with djpeg's pixels;
// item properties and thumbnails; broken pictures and a camera that stops
// mid-picture.
#include <gtest/gtest.h>

#include <functional>

#include "host/wiahost/WiaTransfer.h"
#include "tests/host/wiahost/WiaCameraFixture.h"
#include "tests/imaging/PictureTools.h"

namespace imagingtest {
namespace {

// The literal is too large for a signed 32-bit value; the cast keeps its bits and makes it
// negative, which is what marks a failure.
constexpr HRESULT kInvalidPicture = static_cast<HRESULT>(0x8007000D);

// Keeps the messages but not the data pointer that comes with them; the bytes are checked through
// the acquired picture. A message is stored before it is answered, so the one that stops a
// transfer is recorded too.
class Recorder final : public wiahost::TransferObserver {
public:
    HRESULT onMessage(const wiahost::TransferMessage& message, const BYTE*) override {
        messages.push_back(message);
        return answer ? answer(message) : S_OK;
    }
    std::vector<wiahost::TransferMessage> messages;
    // The answer to each message; S_OK when not set.
    std::function<HRESULT(const wiahost::TransferMessage&)> answer;
};

// A test calls open() once and then acquire() as often as it likes. Each acquire() replaces
// recorder_ and acquired_, so their contents have to be checked before the next one.
class EndToEndTest : public hosttest::WiaCameraTest {
protected:
    // The module stays mapped to the end of the process, as in a host that
    // never unloads it: its detach then runs after the exit handlers.
    static void SetUpTestSuite() {
        // The handle is not closed, which keeps the module mapped after a session lets go of it;
        // being a static local, it is loaded once however often the suite is set up.
        static void* const module = dlopen(QV_DRIVER_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr);
    }

    void open(std::vector<qvsim::Picture> pictures) {
        // The copy is kept as the reference for comparisons, because the argument itself is moved
        // into the camera next.
        pictures_ = pictures;
        startCamera(std::move(pictures));
        ASSERT_EQ(session_.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session_.initialize(port_), S_OK);
        ASSERT_EQ(session_.initializeWia(u"device", u"0000\\Root"), S_OK);
        ASSERT_EQ(session_.items().size(), pictures_.size() + 1);
        // Starts at 1 to pass over the root. The picture items get their properties here, before
        // readLong, readBytes and readTime ask for them.
        for (size_t i = 1; i < session_.items().size(); ++i) {
            ASSERT_EQ(session_.initItemProperties(session_.items()[i].context), S_OK);
        }
    }
    void TearDown() override {
        // The session closes first, while what the base fixture set up is still there.
        session_.close();
        hosttest::WiaCameraTest::TearDown();
    }
    // Pictures count from 0 and the root is item 0, so picture 0 is items()[1]; at() throws for a
    // picture beyond the list.
    BYTE* item(size_t picture) { return session_.items().at(picture + 1).context; }

    HRESULT acquire(size_t picture, const GUID& format, LONG tymed,
                    std::function<HRESULT(const wiahost::TransferMessage&)> answer = {}) {
        wiahost::AcquireOptions options;
        options.format = format;
        options.tymed = tymed;
        options.callbackBufferSize = 65536;
        options.observer = &recorder_;
        // Assigning a new Recorder drops the messages and the answer of the previous transfer. The
        // object stays where it is, so the observer pointer set just above remains right.
        recorder_ = Recorder{};
        recorder_.answer = std::move(answer);
        return wiahost::acquire(session_, item(picture), options, acquired_);
    }
    LONG readLong(size_t picture, PROPID id) {
        PROPVARIANT value{};
        session_.readProperty(item(picture), id, &value);
        // The variant starts out empty, so a read that fills in nothing, or another type, comes
        // back as -999, a value no test expects. That is why the result of the read itself need
        // not be looked at.
        const LONG result = value.vt == VT_I4 ? value.lVal : -999;
        PropVariantClear(&value);
        return result;
    }
    Bytes readBytes(size_t picture, PROPID id) {
        PROPVARIANT value{};
        session_.readProperty(item(picture), id, &value);
        Bytes result;
        if (value.vt == (VT_VECTOR | VT_UI1)) {
            // The elements are copied out before PropVariantClear releases the vector that holds
            // them. Any other type gives an empty result, which is how an absent thumbnail shows.
            result.assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
        }
        PropVariantClear(&value);
        return result;
    }

    std::vector<WORD> readTime(size_t picture) {
        PROPVARIANT value{};
        session_.readProperty(item(picture), WIA_IPA_ITEM_TIME, &value);
        std::vector<WORD> result;
        if (value.vt == (VT_VECTOR | VT_UI2)) {
            result.assign(value.caui.pElems, value.caui.pElems + value.caui.cElems);
        }
        PropVariantClear(&value);
        return result;
    }

    Scratch scratch_;
    std::vector<qvsim::Picture> pictures_;
    wiahost::WiaSession session_;
    Recorder recorder_;
    wiahost::AcquiredPicture acquired_;
};

TEST_F(EndToEndTest, EveryPictureArrivesAsTheCameraHoldsItAndAsDjpegDecodesIt) {
    open(qvsim::makeSamplePictures(4));
    for (size_t i = 0; i < pictures_.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Bytes& jpeg = pictures_[i].jpeg;
        // The estimate knows two geometries and chooses by file size: 119999 bytes count as 640 x
        // 480, 120000 as 960 x 1280.
        const bool large = jpeg.size() >= 120000;

        // The item as the camera describes it: an estimate from the size.
        const LONG width = large ? 960 : 640;
        const LONG height = large ? 1280 : 480;
        EXPECT_EQ(readLong(i, WIA_IPA_PIXELS_PER_LINE), width);
        EXPECT_EQ(readLong(i, WIA_IPA_NUMBER_OF_LINES), height);
        // Three bytes a pixel give rows of 1920 or 2880 bytes, both multiples of four, so the
        // bitmap rows need no padding.
        EXPECT_EQ(readLong(i, WIA_IPA_BYTES_PER_LINE), width * 3);
        EXPECT_EQ(readLong(i, WIA_IPA_ITEM_SIZE), static_cast<LONG>(jpeg.size()));
        const Pixels thumbnail = djpeg(scratch_, pictures_[i].thumbnail);
        EXPECT_EQ(readLong(i, WIA_IPC_THUMB_WIDTH), thumbnail.width);
        EXPECT_EQ(readLong(i, WIA_IPC_THUMB_HEIGHT), thumbnail.height);
        EXPECT_TRUE(readBytes(i, WIA_IPC_THUMBNAIL) == bgrRows(thumbnail, true));

        for (LONG tymed : {TYMED_FILE, TYMED_CALLBACK}) {
            ASSERT_EQ(acquire(i, WiaImgFmt_JPEG, tymed), S_OK);
            EXPECT_TRUE(acquired_.file == jpeg) << "JPEG differs, medium " << tymed;
        }

        const Pixels oracle = djpeg(scratch_, jpeg);
        const Bytes bottomUp = bgrRows(oracle, true);
        ASSERT_EQ(acquire(i, WiaImgFmt_BMP, TYMED_FILE), S_OK);
        // The item size follows the format last acquired: for 640 x 480 it is now 54 + 921600 =
        // 921654, and the JPEG transfer at the end of the loop brings back the size of the
        // camera's file.
        EXPECT_EQ(readLong(i, WIA_IPA_ITEM_SIZE), 54 + width * 3 * height);
        ASSERT_EQ(acquired_.delivered.size(), 54 + bottomUp.size());
        // The first 54 bytes are the headers; the rows after them run bottom-up in the file
        // medium, whereas the callback medium below delivers them top-down.
        EXPECT_TRUE(std::equal(bottomUp.begin(), bottomUp.end(), acquired_.delivered.begin() + 54))
            << "file bitmap rows differ from djpeg's";

        const Bytes topDown = bgrRows(oracle, false);
        for (const GUID* format : {&WiaImgFmt_BMP, &WiaImgFmt_MEMORYBMP}) {
            // A bitmap file has a 14-byte file header before the 40-byte info header; the memory
            // bitmap has the latter alone.
            const LONG header = *format == WiaImgFmt_BMP ? 54 : 40;
            SCOPED_TRACE(header);
            ASSERT_EQ(acquire(i, *format, TYMED_CALLBACK), S_OK);
            ASSERT_EQ(acquired_.delivered.size(), header + topDown.size());
            EXPECT_TRUE(
                std::equal(topDown.begin(), topDown.end(), acquired_.delivered.begin() + header))
                << "callback bitmap rows differ from djpeg's";
            // The picture arriving from the camera, its header (once, with
            // the picture's geometry, estimate right or wrong), the bands.
            const auto& messages = recorder_.messages;
            ASSERT_GT(messages.size(), 2u);
            // next walks through the messages once, across three stretches: status messages, one
            // header, then bands. Each check takes up where the one before it stopped.
            size_t next = 0;
            LONG percent = 0;
            while (next < messages.size() && messages[next].reason == IT_MSG_STATUS) {
                EXPECT_GE(messages[next].percent, percent);
                percent = messages[next++].percent;
            }
            // The fetch from the camera has to be reported as complete before the first data
            // message.
            EXPECT_EQ(percent, 100);
            ASSERT_LT(next, messages.size());
            EXPECT_EQ(messages[next].reason, IT_MSG_DATA);
            EXPECT_EQ(messages[next].offset, 0);
            // The increment steps past the header message; the macro evaluates its argument once.
            EXPECT_EQ(messages[next++].length, header);
            EXPECT_EQ(acquired_.context.lWidthInPixels, oracle.width);
            LONG offset = header;
            for (; next < messages.size(); ++next) {
                EXPECT_EQ(messages[next].reason, IT_MSG_DATA);
                // Each band must begin where the previous one ended, starting right behind the
                // header, so a gap or an overlap fails here.
                EXPECT_EQ(messages[next].offset, offset);
                offset += messages[next].length;
            }
            // Integer division keeps the last band below 100: for 480 lines it is 479 * 100 / 480
            // = 99.
            EXPECT_EQ(messages.back().percent, (oracle.height - 1) * 100 / oracle.height);
        }
        ASSERT_EQ(acquire(i, WiaImgFmt_JPEG, TYMED_CALLBACK), S_OK);
        EXPECT_EQ(readLong(i, WIA_IPA_ITEM_SIZE), static_cast<LONG>(jpeg.size()));
    }
}

TEST_F(EndToEndTest, BrokenPicturesAndAPictureCutShortFail) {
    auto pictures = qvsim::makeSamplePictures(2);
    qvsim::Picture truncated = pictures[0];
    truncated.jpeg.resize(truncated.jpeg.size() / 2);
    qvsim::Picture garbage = pictures[0];
    // 50000 zero bytes lack even the marker a JPEG starts with, while the truncated picture begins
    // well and ends early.
    garbage.jpeg.assign(50000, 0x00);
    open({truncated, garbage, pictures[0], pictures[1]});
    // Counted after open(), so that the descriptors of the running session belong to the baseline.
    const int descriptors = openDescriptors();
    for (size_t picture : {0, 1}) {
        SCOPED_TRACE(picture);
        EXPECT_EQ(acquire(picture, WiaImgFmt_BMP, TYMED_FILE), kInvalidPicture);
        EXPECT_EQ(acquire(picture, WiaImgFmt_MEMORYBMP, TYMED_CALLBACK), kInvalidPicture);
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor or temporary file was left open";
    // A sound picture straight after four failures shows that they left the session usable.
    ASSERT_EQ(acquire(2, WiaImgFmt_BMP, TYMED_FILE), S_OK);

    // The camera stops sending half-way through the picture: a failure, and
    // not one row of the picture reaches the application.
    simulator_->dropDuringBulkNext(static_cast<std::uint32_t>(pictures[1].jpeg.size() / 2));
    // Any failure code will do here, unlike the broken pictures above, which must give
    // kInvalidPicture.
    EXPECT_TRUE(FAILED(acquire(3, WiaImgFmt_MEMORYBMP, TYMED_CALLBACK)));
    for (size_t m = 1; m < recorder_.messages.size(); ++m) {
        EXPECT_NE(recorder_.messages[m].reason, IT_MSG_DATA) << "rows of a picture cut short";
    }
}

// A camera's hostile thumbnails and dates cost their picture nothing else:
// every picture is listed with its size, format and geometry and downloads
// byte for byte; a thumbnail that cannot be had is simply absent, an
// impossible date unknown (every element 0).
TEST_F(EndToEndTest, HostileThumbnailsAndDatesHideNoPicture) {
    const Bytes goodThumbnail = cjpeg(scratch_, testPixels(160, 120, 1), "");
    Bytes noise(3000);
    for (size_t i = 0; i < noise.size(); ++i) {
        // A fixed formula in place of a random source, so that each run sees the same bytes. Bits
        // 13 to 20 of the product are kept: the first two bytes are 0 and 187, which is not how a
        // JPEG begins.
        noise[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
    }
    const std::vector<WORD> unknown(8, 0);
    // The order is that of SYSTEMTIME: year, month, day of the week, day, hour, minute, second,
    // millisecond. 01/02/03 is read as month, day, year, so 2 January 2003, a Thursday, gives 4 in
    // the third place; the text has no seconds, which stay 0.
    const std::vector<WORD> known = {2003, 1, 4, 2, 4, 5, 0, 0};  // 01/02/03 04:05
    struct Case {
        const char* what;
        Bytes thumbnail;
        std::string date;
        bool thumbnailShown;
        std::vector<WORD> time;
    } cases[] = {
        {"3000 random bytes of thumbnail", noise, "01/02/03 04:05", false, known},
        {"a thumbnail of no bytes", Bytes{}, "01/02/03 04:05", false, known},
        {"a thumbnail of 150 scans", progressiveWithScans(scratch_, testPixels(64, 48), 150),
         "01/02/03 04:05", false, known},
        {"a thumbnail lacking its end marker",
         headBytes(scratch_, goodThumbnail, goodThumbnail.size() - 2), "01/02/03 04:05", true,
         known},
        {"date bytes -1/-1/-1 -1:-1", goodThumbnail, "-1/-1/-1 -1:-1", true, unknown},
        {"30 February", goodThumbnail, "02/30/75 23:59", true, unknown},
    };
    std::vector<qvsim::Picture> pictures;
    const qvsim::Picture sample = qvsim::makeSamplePictures(1).front();
    for (const Case& c : cases) {
        // All the pictures share the sample's JPEG and differ in thumbnail and date, so any
        // difference in size or geometry would come from those two.
        qvsim::Picture picture = sample;
        picture.thumbnail = c.thumbnail;
        picture.date = c.date;
        pictures.push_back(picture);
    }
    open(pictures);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readLong(i, WIA_IPA_ITEM_SIZE), static_cast<LONG>(sample.jpeg.size()));
        EXPECT_EQ(readLong(i, WIA_IPA_PIXELS_PER_LINE), sample.jpeg.size() >= 120000 ? 960 : 640);
        EXPECT_EQ(readTime(i), c.time);
        const Bytes pixels = readBytes(i, WIA_IPC_THUMBNAIL);
        if (c.thumbnailShown) {
            // Compared with the complete thumbnail and not with c.thumbnail: the one without its
            // last two bytes must still give the same pixels.
            EXPECT_TRUE(pixels == bgrRows(djpeg(scratch_, goodThumbnail), true));
            EXPECT_EQ(readLong(i, WIA_IPC_THUMB_WIDTH), 160);
        } else {
            EXPECT_TRUE(pixels.empty());
            EXPECT_EQ(readLong(i, WIA_IPC_THUMB_WIDTH), 0);
            EXPECT_EQ(readLong(i, WIA_IPC_THUMB_HEIGHT), 0);
        }
        ASSERT_EQ(acquire(i, WiaImgFmt_JPEG, TYMED_CALLBACK), S_OK);
        EXPECT_TRUE(acquired_.file == sample.jpeg) << "the picture, byte for byte";
    }
}

// An application that answers the camera's progress with anything but S_OK
// stops the fetch: the transfer returns its answer (a cancel as S_FALSE, a
// failure as that failure), nothing else reaches it, and the next transfer
// comes whole.
TEST_F(EndToEndTest, AnApplicationThatStopsTheFetchGetsItsOwnAnswerBack) {
    open(qvsim::makeSamplePictures(2));
    struct Case {
        const GUID* format;
        LONG tymed;
    } cases[] = {
        {&WiaImgFmt_BMP, TYMED_FILE},
        {&WiaImgFmt_MEMORYBMP, TYMED_CALLBACK},
        {&WiaImgFmt_JPEG, TYMED_CALLBACK},
    };
    for (const Case& c : cases) {
        for (const HRESULT answer : {S_FALSE, E_OUTOFMEMORY}) {
            SCOPED_TRACE(std::to_string(c.tymed) + " answered " + std::to_string(answer));
            // S_FALSE counts as a success for FAILED(), so the result is compared for equality; a
            // test for failure would miss a cancel that got lost.
            EXPECT_EQ(acquire(0, *c.format, c.tymed,
                              [answer](const wiahost::TransferMessage&) { return answer; }),
                      answer);
            ASSERT_EQ(recorder_.messages.size(), 1u) << "the first progress message only";
            EXPECT_EQ(recorder_.messages[0].reason, IT_MSG_STATUS);
        }
    }
    // Six stopped transfers of picture 0 come before this one, and nothing of them may show in
    // picture 1.
    ASSERT_EQ(acquire(1, WiaImgFmt_JPEG, TYMED_CALLBACK), S_OK);
    EXPECT_TRUE(acquired_.file == pictures_[1].jpeg);
}

// The camera's geometry is an estimate from the picture's size: a callback
// bitmap of any other geometry gets its true header and every row.
TEST_F(EndToEndTest, CallbackBitmapsOfPicturesUnlikeTheirEstimateConvert) {
    const qvsim::Picture sample = qvsim::makeSamplePictures(1).front();
    struct Case {
        const char* what;
        int width;
        int height;
        const char* switches;
    } cases[] = {
        {"960 x 1280 under 120000 bytes", 960, 1280, "-quality 20"},
        {"1600 x 1200", 1600, 1200, "-quality 30"},
        {"tall and narrow", 100, 2000, ""},
    };
    std::vector<qvsim::Picture> pictures;
    for (const Case& c : cases) {
        qvsim::Picture picture = sample;
        // The low quality keeps the first case under 120000 bytes, so the estimate says 640 x 480
        // for a picture of 960 x 1280. The other two have sizes that the estimate cannot give at
        // all.
        picture.jpeg = cjpeg(scratch_, testPixels(c.width, c.height, 7), c.switches);
        pictures.push_back(picture);
    }
    open(pictures);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Pixels oracle = djpeg(scratch_, pictures_[i].jpeg);
        for (const GUID* format : {&WiaImgFmt_BMP, &WiaImgFmt_MEMORYBMP}) {
            ASSERT_EQ(acquire(i, *format, TYMED_CALLBACK), S_OK);
            // After the transfer the context must hold the geometry of the decoded picture in
            // place of the estimate.
            EXPECT_EQ(acquired_.context.lWidthInPixels, cases[i].width);
            EXPECT_EQ(acquired_.context.lLines, cases[i].height);
        }
        // Acquired again because the loop above ended with the memory bitmap, which has no file
        // header and so is no BMP file to write out.
        ASSERT_EQ(acquire(i, WiaImgFmt_BMP, TYMED_CALLBACK), S_OK);
        EXPECT_FALSE(acquired_.file.empty());
        writeFile(scratch_.path("back.bmp"), acquired_.file);
        // A separate program reads the bitmap back, which tests the headers as well as the rows;
        // the bmp: prefix names the input format outright.
        ASSERT_TRUE(run("convert-im6.q16 'bmp:" + scratch_.path("back.bmp") +
                        "' 'ppm:" + scratch_.path("back.ppm") + "'"));
        const Pixels back = readPnm(scratch_.path("back.ppm"));
        EXPECT_EQ(back.width, cases[i].width);
        EXPECT_EQ(back.height, cases[i].height);
        EXPECT_TRUE(back.samples == oracle.samples) << "the bitmap equals djpeg's pixels";
    }
}

}  // namespace
}  // namespace imagingtest
