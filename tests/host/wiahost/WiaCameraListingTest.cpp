// Every item stays on the picture it was listed for while the camera's
// numbering moves under it: this process's deletions, another program's
// deletion in this process and in a process of its own while a download of
// twenty pictures runs. Only a picture really gone is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "protocol/FramedCameraProtocol.h"
#include "tests/host/wiahost/WiaCameraItems.h"
#include "tests/platform/Win32NamedChild.h"

namespace hosttest {
namespace {

using Clock = std::chrono::steady_clock;

// A folder of the test's own, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wialisting-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class WiaCameraListing : public WiaCameraItems {
protected:
    // Another program deletes the camera's picture at handle (from 1).
    void deleteElsewhere(std::uint32_t handle) {
        FramedCameraProtocol other(qvtest::wide(simulator_->portName()));
        other.deleteObject(handle, 0);
    }
    std::vector<qvsim::Picture> left() const { return simulator_->pictures(); }
};

bool samePictures(const std::vector<qvsim::Picture>& a, const std::vector<qvsim::Picture>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].jpeg != b[i].jpeg) {
            return false;
        }
    }
    return true;
}

TEST_F(WiaCameraListing, ItemsSetUpAfterAnOwnDeletionDescribeTheirOwnPictures) {
    open(qvsim::makeSamplePictures(4), false);
    ASSERT_EQ(session_.deleteItem(item(1)), S_OK);
    for (const std::size_t n : {2, 3, 4}) {
        SCOPED_TRACE(n);
        [&] {  // a failed ASSERT ends this case only
            ASSERT_EQ(session_.initItemProperties(item(n)), S_OK);
            EXPECT_EQ(readLong(n, WIA_IPA_ITEM_SIZE),
                      static_cast<LONG>(original_[n - 1].jpeg.size()));
            Bytes bytes;
            ASSERT_EQ(fetch(n, bytes), S_OK);
            EXPECT_TRUE(bytes == original_[n - 1].jpeg);
        }();
    }
    EXPECT_EQ(session_.initItemProperties(item(1)), WIA_ERROR_ITEM_DELETED);
}

TEST_F(WiaCameraListing, AnotherProgramsDeletionLeavesEveryOtherPictureOnItsItem) {
    open(qvsim::makeSamplePictures(5));
    deleteElsewhere(2);
    Bytes bytes;
    for (const std::size_t n : {1, 3, 5}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(fetch(n, bytes), S_OK);
        EXPECT_TRUE(bytes == original_[n - 1].jpeg);
    }
    EXPECT_EQ(fetch(2, bytes), WIA_ERROR_ITEM_DELETED) << "really gone";
    EXPECT_FALSE(thumbnail(4).empty());
    // A deletion through the listing takes the picture listed, at its new place.
    ASSERT_EQ(session_.deleteItem(item(4)), S_OK);
    EXPECT_TRUE(samePictures(left(), {original_[0], original_[2], original_[4]}));
    ASSERT_EQ(fetch(5, bytes), S_OK);
    EXPECT_TRUE(bytes == original_[4].jpeg);
}

// Pictures 9 and 10 of one size and capture minute (a burst) are told apart
// by their order among their kind: after the first picture goes, they are
// still the first and the second of two.
std::vector<qvsim::Picture> twentyWithABurst() {
    std::vector<qvsim::Picture> pictures = qvsim::makeSamplePictures(20);
    pictures[9].jpeg = pictures[8].jpeg;
    pictures[9].jpeg[pictures[9].jpeg.size() / 2] ^= 0x5A;  // same size, other bytes
    pictures[9].date = pictures[8].date;
    return pictures;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(WiaCameraListing, ADownloadOfTwentyGoesOnWhileAnotherProcessDeletesTheFirst) {
    open(twentyWithABurst());
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::unique_ptr<qvtest::ChildProcess> deleter;
    std::thread watcher;
    std::string said;
    std::optional<Clock::time_point> deletedAt;
    std::vector<Clock::time_point> savedAt(original_.size() + 1);
    std::vector<HRESULT> results(original_.size() + 1, E_FAIL);
    for (std::size_t n = 1; n <= original_.size(); ++n) {
        Bytes bytes;
        results[n] = fetch(n, bytes);
        if (results[n] == S_OK) {
            const std::u16string& name = session_.items()[n].name;
            const std::string path =
                folder.path() + "/" + std::string(name.begin(), name.end()) + ".jpg";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        savedAt[n] = Clock::now();
        if (n == 3) {
            // Mid-way: another application deletes the first picture.
            deleter = std::make_unique<qvtest::ChildProcess>(
                QV_CAMERA_APPLICATION,
                std::vector<std::string>{"delete", simulator_->portName(), "1"});
            watcher = std::thread([&] {
                said = deleter->readLine(std::chrono::seconds(60));
                deletedAt = Clock::now();
            });
        }
    }
    ASSERT_TRUE(watcher.joinable());
    watcher.join();
    EXPECT_EQ(said, "deleted 0x00000000");
    EXPECT_EQ(deleter->wait(), 0);
    ASSERT_TRUE(deletedAt.has_value());
    EXPECT_LT(*deletedAt, savedAt[original_.size() - 1]) << "the delete ended during the download";
    EXPECT_EQ(simulator_->pictureCount(), original_.size() - 1);

    for (std::size_t n = 2; n <= original_.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(results[n], S_OK);
        const std::u16string& name = session_.items()[n].name;
        const Bytes saved =
            readFile(folder.path() + "/" + std::string(name.begin(), name.end()) + ".jpg");
        EXPECT_TRUE(saved == original_[n - 1].jpeg) << "byte-identical under its listed name";
    }
    Bytes bytes;
    EXPECT_EQ(fetch(1, bytes), WIA_ERROR_ITEM_DELETED) << "the deleted picture is refused";
}

}  // namespace
}  // namespace hosttest
