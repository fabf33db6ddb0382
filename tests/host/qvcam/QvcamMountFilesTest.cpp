// qvcam mount: what files the folder holds and how they behave as files: a big
// bitmap's true size once opened, rm of an open picture, the folders a mount
// refuses, and the memory the mount keeps while every picture is read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "sim/camera/CameraCommands.h"
#include "tests/host/qvcam/QvcamMountFixture.h"

namespace qvcamtest {
namespace {

// Mounts a simulated camera as a folder and uses it through ordinary programs and system calls,
// comparing what they see with the pictures given to the camera. A test starts the camera, then
// calls mount(), and from then on works with the folder mnt_ and the process server_. A test that
// mounts the same folder again first unmounts it and sees the earlier server end. Where the folder
// alone cannot show the effect, the tests look at the camera's picture and command counts or at
// the server's memory.
TEST_F(QvcamMountTest, ABigBitmapHasItsTrueSizeOnceOpenedAndImageMagickReadsItFirstTime) {
    const fs::path made = dir_ / "big.jpg";
    ASSERT_EQ(
        shell("convert -size 4000x3000 gradient:red-blue -quality 90 " + quoted(made.string()))
            .status,
        0);
    qvsim::Picture big = samples()[0];
    big.jpeg = readFile(made);
    startCamera({big});
    mount();
    const fs::path bmp = mnt_ / "bmp" / (itemName(1) + ".bmp");
    // A 54-byte header, then 3000 rows of 4000 pixels at 3 bytes: 36,000,054 bytes. A row is
    // 12,000 bytes, a multiple of four, so the BMP format adds no padding.
    const std::uint64_t whole = 54 + 4000ull * 3 * 3000;
    // Listed at the camera's size class; the size once opened is the bitmap's.
    const Shell held = shell("stat -c %s " + quoted(bmp.string()) + " && exec 3< " +
                             quoted(bmp.string()) + " && stat -c %s " + quoted(bmp.string()));
    ASSERT_EQ(held.status, 0) << held.out;
    // The listed size has to differ from the true one, or the next check would not show that
    // opening corrects it.
    EXPECT_NE(held.out.substr(0, held.out.find('\n')), std::to_string(whole));
    EXPECT_EQ(held.out.substr(held.out.find('\n') + 1), std::to_string(whole) + "\n");
    ASSERT_EQ(shell("fusermount3 -u " + quoted(mnt_.string())).status, 0);
    // The unmount command can return before the server process has exited, so its end is awaited
    // before the folder is mounted again.
    ASSERT_TRUE(waitFor([this] { return ended(server_); }));
    // A fresh mount: ImageMagick's first look is right.
    mount();
    const Shell identify = shell("identify -format '%w %h' " + quoted(bmp.string()));
    EXPECT_EQ(identify.status, 0) << identify.out;
    EXPECT_EQ(identify.out, "4000 3000");
    int width = 0;
    int height = 0;
    const Bytes pixels = magickPixels(bmp, width, height);
    int jw = 0;
    int jh = 0;
    // Decoded straight from the JPEG bytes, not through the mount, which makes it an independent
    // reference.
    const Bytes expected = djpegPixels(big.jpeg, jw, jh);
    EXPECT_EQ(width, 4000);
    EXPECT_EQ(height, 3000);
    EXPECT_TRUE(pixels == expected) << "the bitmap's pixels are not the JPEG's";
    EXPECT_EQ(fs::file_size(bmp), whole);
}

TEST_F(QvcamMountTest, RmOfAnOpenPictureLetsTheOpenCopyReadOn) {
    startCamera({samples()[0], noisePicture(300000), samples()[1]});
    mount({"--allow-delete"});
    // Picture 2 goes first, then picture 1. Picture 3 is left and must still be found under its
    // own name at the end, so deleting does not renumber the others.
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "part read before rm" : "nothing read before rm");
        const std::size_t n = readFirst ? 2 : 1;
        const Bytes& expected = pictures_[n - 1].jpeg;
        const int fd = ::open(file(n).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Ten bytes more than the picture, so a copy that runs on past its proper end makes got
        // longer than expected and fails the comparison.
        Bytes got(expected.size() + 10);
        std::size_t have = 0;
        // The limit is a total, not an amount to add: after readSome(1000) the later call goes on
        // from byte 1000. The loop takes short reads as they come and stops at end of file or on
        // an error.
        const auto readSome = [&](std::size_t limit) {
            while (have < limit) {
                const ssize_t n = ::read(fd, got.data() + have, limit - have);
                if (n <= 0) {
                    break;
                }
                have += static_cast<std::size_t>(n);
            }
        };
        if (readFirst) {
            readSome(1000);
        }
        const Shell rm = shell("rm " + quoted(file(n).string()));
        EXPECT_EQ(rm.status, 0) << rm.out;
        EXPECT_FALSE(fs::exists(file(n)));
        readSome(got.size());
        ::close(fd);
        got.resize(have);
        EXPECT_TRUE(got == expected) << "the open copy read " << have << " bytes";
    }
    // Two of three pictures are gone from the camera itself, so rm did more than hide the names in
    // the folder.
    EXPECT_EQ(camera().pictureCount(), 1u);
    EXPECT_EQ(readFile(file(3)), pictures_[2].jpeg);
}

TEST_F(QvcamMountTest, NonEmptyMountedAndDeadMountFoldersAreRefused) {
    startCamera({samples()[0]});
    const fs::path full = dir_ / "full";
    fs::create_directory(full);
    writeFile(full / "mine.txt", Bytes{'x'});
    const Outcome nonEmpty = run({"mount", full.string()});
    EXPECT_EQ(nonEmpty.exitCode, 1);
    EXPECT_NE(nonEmpty.err.find("not empty"), std::string::npos) << nonEmpty.err;
    EXPECT_FALSE(mounted(full));

    mount();
    const Outcome twice = run({"mount", mnt_.string()});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("mounted there already"), std::string::npos) << twice.err;
    // A killed mount leaves its folder unusable until it is unmounted.
    ASSERT_EQ(::kill(server_, SIGKILL), 0);
    ASSERT_TRUE(waitFor([this] { return ended(server_); }));
    // The old process has ended, so its id is dropped before the folder is mounted again.
    server_ = -1;
    const Outcome dead = run({"mount", mnt_.string()});
    EXPECT_EQ(dead.exitCode, 1);
    EXPECT_NE(dead.err.find("unmount it first"), std::string::npos) << dead.err;
    // With -z the folder is detached at once, even if something still uses it.
    ASSERT_EQ(shell("fusermount3 -u -z " + quoted(mnt_.string())).status, 0);
    mount();
    EXPECT_EQ(readFile(file(1)), pictures_[0].jpeg);
}

// The resident memory of a process, in bytes (VmRSS).
std::uint64_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // For "VmRSS: 1234 kB" the text after the six-character label is parsed up to the
            // unit, and 1234 * 1024 gives 1263616 bytes. A process that is gone has no such line
            // and yields 0, which the test rules out for its starting value.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

TEST_F(QvcamMountTest, ResidentMemoryStaysWithinTheCacheBoundWhileEverythingIsRead) {
    // 16 MB through a 4 MiB cache from a paced camera, as find | xargs
    // md5sum reads it, twice; the mount's own memory besides the cache is
    // kFixed at most.
#if defined(QV_ADDRESS_SANITIZER) || defined(QV_THREAD_SANITIZER)
    GTEST_SKIP() << "a sanitizer's shadow and quarantine are no measure of the mount's memory";
#endif
    constexpr std::uint64_t kCache = 4ull << 20;
    constexpr std::uint64_t kFixed = 8ull << 20;
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 16; ++i) {
        pictures.push_back(noisePicture(1000000 + static_cast<std::size_t>(i)));
    }
    startCamera(pictures, true);
    mount({"--cache-mib", "4"});
    // Memory taken for the listing and the thumbnails should count in the starting value, not as
    // growth, so all 16 thumbnails are awaited first.
    ASSERT_TRUE(waitFor([&] { return camera().commandCount(qvsim::kThumbnail) >= 16; }, 60s));
    const std::uint64_t before = residentBytes(server_);
    std::atomic<bool> done{false};
    std::uint64_t peak = 0;
    // Only this thread writes peak, and the test reads it after join, so done alone needs to be
    // atomic. Sampling every 50 ms can miss a shorter spike.
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak, residentBytes(server_));
            std::this_thread::sleep_for(50ms);
        }
    });
    // The first pass reads in name order, the second in the order find reports. The && carries a
    // failed first pass into the status.
    const Shell sums = shell("cd " + quoted(mnt_.string()) +
                             " && find . -name '*.jpg' | sort | xargs md5sum > /dev/null"
                             " && find . -name '*.jpg' | xargs md5sum > /dev/null");
    // Must come before join, since the watching thread loops until it sees this.
    done = true;
    watch.join();
    EXPECT_EQ(sums.status, 0) << sums.out;
    EXPECT_GT(before, 0u);
    // The allowed growth is 4 MiB + 8 MiB = 12,582,912 bytes, less than the 16,000,120 bytes of
    // pictures, so a mount that kept them all would fail.
    EXPECT_LT(peak, before + kCache + kFixed)
        << "before " << before << ", peak " << peak << " bytes resident";
    std::printf("mount resident: %llu before, %llu at the peak\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak));
}

TEST_F(QvcamMountTest, APictureReadWholeOnceIsCached) {
    startCamera({noisePicture(3800000)}, true);
    mount();
    // Counted from here, so picture commands sent while mounting do not matter.
    const auto start = camera().commandCount(qvsim::kPicture);
    ASSERT_EQ(shell("md5sum " + quoted(file(1).string()) + " > /dev/null").status, 0);
    // Not assumed to be 1: what matters is that three more whole reads add nothing to it.
    const auto once = camera().commandCount(qvsim::kPicture) - start;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readFile(file(1)), pictures_[0].jpeg);
    }
    EXPECT_EQ(camera().commandCount(qvsim::kPicture) - start, once)
        << "the picture was fetched again after a whole read";
}

}  // namespace
}  // namespace qvcamtest
