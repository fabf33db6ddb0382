// Property reads while a picture transfer runs: the application's progress
// callback reads a thumbnail itself and waits for another thread's read. No
// read waits for the transfer or talks in its middle; the picture arrives
// byte for byte, and the thumbnails come with the next reads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/host/wiahost/WiaCameraItems.h"

namespace hosttest {
namespace {

using namespace std::chrono_literals;

class ReadingObserver final : public wiahost::TransferObserver {
public:
    explicit ReadingObserver(std::function<void()> read) : read_(std::move(read)) {}
    HRESULT onMessage(const wiahost::TransferMessage& message, const BYTE*) override {
        if (message.reason == IT_MSG_STATUS && message.status == IT_STATUS_TRANSFER_FROM_DEVICE &&
            message.percent < 100 && !done_) {
            done_ = true;
            read_();
        }
        return S_OK;
    }

private:
    std::function<void()> read_;
    bool done_ = false;
};

class WiaCameraTransferReads : public WiaCameraItems {};

TEST_F(WiaCameraTransferReads, TheCallbacksThumbnailReadsNeitherWaitNorInterleave) {
    open(qvsim::makeSamplePictures(3));
    ASSERT_GT(original_[1].jpeg.size(), 120000u) << "a picture of many bulk reads";
    std::uint32_t thumbnailsAsked = 0;
    bool sameThreadReturned = false;
    std::future_status otherThread = std::future_status::deferred;
    std::future<Bytes> otherRead;
    ReadingObserver observer([&] {
        const std::uint32_t before = simulator_->commandCount(qvsim::kThumbnail);
        // On the transferring thread, inside the transfer.
        const Bytes own = thumbnail(2);
        const Bytes next = thumbnail(3);
        sameThreadReturned = true;
        // Another thread's read, waited for by the callback.
        otherRead = std::async(std::launch::async, [this] { return thumbnail(2); });
        otherThread = otherRead.wait_for(10s);
        thumbnailsAsked = simulator_->commandCount(qvsim::kThumbnail) - before;
        EXPECT_TRUE(own.empty() && next.empty()) << "left for a later read";
    });
    Bytes bytes;
    const HRESULT transferred = fetch(2, bytes, &observer);
    if (otherRead.valid()) {
        otherRead.wait();  // a read stuck behind the transfer ends with it
    }
    EXPECT_EQ(transferred, S_OK);
    EXPECT_TRUE(bytes == original_[1].jpeg) << "the picture byte for byte";
    EXPECT_TRUE(sameThreadReturned);
    EXPECT_EQ(otherThread, std::future_status::ready) << "the other thread's read waited";
    EXPECT_EQ(thumbnailsAsked, 0u) << "nothing sent in the middle of the picture";
    EXPECT_EQ(simulator_->violations(), 0u);

    // The reads turned away are no failures: the thumbnails come now.
    for (const std::size_t n : {2, 3}) {
        SCOPED_TRACE(n);
        const Bytes pixels = thumbnail(n);
        const LONG width = readLong(n, WIA_IPC_THUMB_WIDTH);
        const LONG height = readLong(n, WIA_IPC_THUMB_HEIGHT);
        EXPECT_GT(width, 0);
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(width) * height * 3);
    }
    EXPECT_EQ(simulator_->violations(), 0u);
}

}  // namespace
}  // namespace hosttest
