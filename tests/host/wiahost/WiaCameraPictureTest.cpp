// Pictures through the real driver module while the camera's pictures change
// under the listing: a deletion by another program renumbers the camera's
// pictures, and nothing may then be fetched or deleted as the picture that
// was listed; this process's own deletions keep the listing right. Also an
// application that stops a trickling transfer, and a failed picture followed
// by a good one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "host/wiahost/WiaTransfer.h"
#include "protocol/FramedCameraProtocol.h"
#include "tests/host/wiahost/WiaCameraFixture.h"

namespace hosttest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pictures of one size and one capture minute, as a burst gives: only the
// camera's count tells them apart once one is gone.
std::vector<qvsim::Picture> burst(int count) {
    auto pictures = qvsim::makeSamplePictures(count);
    std::size_t size = 0;
    for (const auto& p : pictures) {
        size = std::max(size, p.jpeg.size());
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        pictures[i].jpeg.resize(size, static_cast<std::uint8_t>(i));  // no two alike
        pictures[i].date = "07/12/01 21:39 ";
    }
    return pictures;
}

class Observer final : public wiahost::TransferObserver {
public:
    HRESULT onMessage(const wiahost::TransferMessage& message, const BYTE*) override {
        if (message.reason == IT_MSG_STATUS && message.status == IT_STATUS_TRANSFER_FROM_DEVICE) {
            ++reports;
            answeredAt = std::chrono::steady_clock::now();
            return answer;
        }
        return S_OK;
    }
    HRESULT answer = S_OK;
    int reports = 0;
    std::chrono::steady_clock::time_point answeredAt{};
};

class WiaCameraPicture : public WiaCameraTest {
protected:
    void open(std::vector<qvsim::Picture> pictures) {
        startCamera(std::move(pictures));
        original_ = simulator_->pictures();
        ASSERT_EQ(session_.open(QV_DRIVER_MODULE, CLSID_QvWiaZph), S_OK);
        ASSERT_EQ(session_.initialize(port_), S_OK);
        list();
    }
    void list() {
        ASSERT_EQ(session_.initializeWia(u"device", u"0000\\Root"), S_OK);
        for (std::size_t i = 1; i < session_.items().size(); ++i) {
            ASSERT_EQ(session_.initItemProperties(session_.items()[i].context), S_OK);
        }
    }
    void TearDown() override {
        session_.close();
        WiaCameraTest::TearDown();
    }
    // Item n (from 1) as a JPEG file transfer.
    HRESULT fetch(std::size_t n, Bytes& bytes, Observer* observer = nullptr) {
        wiahost::AcquireOptions options;
        options.format = WiaImgFmt_JPEG;
        options.tymed = observer != nullptr ? TYMED_CALLBACK : TYMED_FILE;
        options.observer = observer;
        wiahost::AcquiredPicture picture;
        const HRESULT result =
            wiahost::acquire(session_, session_.items().at(n).context, options, picture);
        bytes = picture.file;
        return result;
    }
    BYTE* item(std::size_t n) { return session_.items().at(n).context; }
    // Item n's thumbnail pixels, or nothing when it cannot be read.
    Bytes thumbnail(std::size_t n) {
        PROPVARIANT value{};
        Bytes result;
        if (SUCCEEDED(session_.readProperty(item(n), WIA_IPC_THUMBNAIL, &value)) &&
            value.vt == (VT_VECTOR | VT_UI1)) {
            result.assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
        }
        PropVariantClear(&value);
        return result;
    }

    wiahost::WiaSession session_;
    std::vector<qvsim::Picture> original_;
};

TEST_F(WiaCameraPicture, AfterAnotherProgramDeletesNoPictureGoesOutAsAnother) {
    open(burst(4));
    Bytes bytes;
    ASSERT_EQ(fetch(1, bytes), S_OK);
    EXPECT_EQ(bytes, original_[0].jpeg);

    // Another program deletes the first picture: the camera's pictures 2-4
    // are now its 1-3.
    {
        FramedCameraProtocol other(qvtest::wide(simulator_->portName()));
        other.deleteObject(1, 0);
    }
    ASSERT_EQ(simulator_->pictureCount(), 3u);
    const std::uint32_t pictureCommands = simulator_->commandCount(qvsim::kPicture);
    const std::uint32_t deletes = simulator_->commandCount(qvsim::kDelete);
    for (const std::size_t n : {2, 3, 4}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(fetch(n, bytes), WIA_ERROR_ITEM_DELETED);
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(session_.deleteItem(item(n)), WIA_ERROR_ITEM_DELETED);
    }
    EXPECT_EQ(simulator_->commandCount(qvsim::kPicture), pictureCommands) << "no picture asked for";
    EXPECT_EQ(simulator_->commandCount(qvsim::kDelete), deletes) << "nothing deleted";
    EXPECT_EQ(simulator_->pictureCount(), 3u);

    // Listed again, every item is its picture.
    list();
    ASSERT_EQ(session_.items().size(), 4u);
    for (const std::size_t n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(fetch(n, bytes), S_OK);
        EXPECT_EQ(bytes, original_[n].jpeg);
    }
}

TEST_F(WiaCameraPicture, OwnDeletionsKeepEveryItemOnItsPicture) {
    open(burst(5));
    Bytes bytes;
    // Last to first, as a tool deletes what it has saved.
    EXPECT_EQ(session_.deleteItem(item(5)), S_OK);
    EXPECT_EQ(session_.deleteItem(item(4)), S_OK);
    // A picture before the deleted ones keeps its place; one after a
    // deletion moves down with the camera's numbering.
    EXPECT_EQ(session_.deleteItem(item(2)), S_OK);
    ASSERT_EQ(simulator_->pictureCount(), 2u);
    for (const std::size_t n : {1, 3}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(fetch(n, bytes), S_OK);
        EXPECT_EQ(bytes, original_[n - 1].jpeg);
    }
    // What this process deleted is gone, and says so.
    EXPECT_EQ(fetch(2, bytes), WIA_ERROR_ITEM_DELETED);
    EXPECT_EQ(session_.deleteItem(item(4)), WIA_ERROR_ITEM_DELETED);
    EXPECT_EQ(session_.deleteItem(item(3)), S_OK);
    EXPECT_EQ(session_.deleteItem(item(1)), S_OK);
    EXPECT_EQ(simulator_->pictureCount(), 0u);
}

TEST_F(WiaCameraPicture, ThumbnailsAreThoseOfThePicturesListed) {
    open(burst(4));
    const std::uint32_t thumbnailCommands = simulator_->commandCount(qvsim::kThumbnail);
    // This process's deletion moves the later pictures down; the thumbnail
    // read afterwards is still the listed picture's.
    ASSERT_EQ(session_.deleteItem(item(2)), S_OK);
    const Bytes third = thumbnail(3);
    ASSERT_FALSE(third.empty());
    EXPECT_TRUE(thumbnail(2).empty()) << "a deleted item has no thumbnail";

    // After another program's deletion no thumbnail is read at all.
    {
        FramedCameraProtocol other(qvtest::wide(simulator_->portName()));
        other.deleteObject(1, 0);
    }
    EXPECT_TRUE(thumbnail(4).empty());
    EXPECT_EQ(simulator_->commandCount(qvsim::kThumbnail), thumbnailCommands + 1);

    // Listed again: pictures 3 and 4 are items 1 and 2, told apart by their
    // thumbnails, and the one read after the first deletion was picture 3's.
    list();
    ASSERT_EQ(session_.items().size(), 3u);
    const Bytes fresh3 = thumbnail(1);
    const Bytes fresh4 = thumbnail(2);
    ASSERT_NE(fresh3, fresh4) << "the sample pictures' thumbnails must differ";
    EXPECT_EQ(third, fresh3);
}

TEST_F(WiaCameraPicture, AStoppedTrickleEndsAtOnceAndTheNextPictureComes) {
    open(burst(3));
    // A trickle cannot be read out in time: this camera drops an aborted transfer.
    simulator_->setCancelDropsData(true);
    simulator_->trickle(400);
    Observer stop;
    stop.answer = S_FALSE;
    Bytes bytes;
    EXPECT_NE(fetch(1, bytes, &stop), S_OK);
    const auto stopped = std::chrono::steady_clock::now() - stop.answeredAt;
    EXPECT_EQ(stop.reports, 1);
    EXPECT_LT(stopped, std::chrono::milliseconds(900));
    EXPECT_TRUE(qvtest::cameraMutexIsFree(simulator_->portName()));
    simulator_->trickle(0);
    ASSERT_EQ(fetch(2, bytes), S_OK);
    EXPECT_EQ(bytes, original_[1].jpeg);
}

TEST_F(WiaCameraPicture, AFailedPictureFailsAloneAndTheNextComesWhole) {
    open(burst(3));
    const std::size_t size = original_[0].jpeg.size();
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"records disagree", [&] { simulator_->announcePictureSizeNext(100); }},
        {"bytes beyond", [&] { simulator_->sendExtraBytesNext(7); }},
        {"stall of 5 s, then the rest",
         [&] { simulator_->stallBulkNext(static_cast<std::uint32_t>(size / 2), 5000); }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.first);
        [&] {  // a failed ASSERT ends this case only
            fault.second();
            Bytes bytes;
            EXPECT_EQ(fetch(1, bytes), E_FAIL);
            EXPECT_TRUE(bytes.empty());
            ASSERT_EQ(fetch(2, bytes), S_OK);
            EXPECT_EQ(bytes, original_[1].jpeg);
        }();
    }
}

// A camera unplugged: every later transfer and deletion says the camera is
// offline, at once, so an application can stop once.
TEST_F(WiaCameraPicture, ACameraGoneAnswersOffline) {
    open(burst(3));
    simulator_.reset();
    Bytes bytes;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(1, bytes), WIA_ERROR_OFFLINE);
    EXPECT_EQ(session_.deleteItem(item(2)), WIA_ERROR_OFFLINE);
    EXPECT_EQ(fetch(3, bytes), WIA_ERROR_OFFLINE);
    // Each transfer pauses 600 ms before it asks the camera; nothing waits
    // for a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace hosttest
