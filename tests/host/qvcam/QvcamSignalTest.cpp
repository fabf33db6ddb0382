// SIGINT and SIGTERM in the middle of a download: qvcam stops, releases the
// camera, leaves no partial file and says so in one line; a second signal
// ends it at once, still without a partial file.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

// The name of a picture's partial file in dir, or "" when there is none
// (the folder's write probe, also hidden, does not count).
std::string partialFile(const fs::path& dir) {
    for (const std::string& name : namesIn(dir)) {
        if (name.rfind(".IMG", 0) == 0) {
            return name;
        }
    }
    return "";
}

// Whether dir holds any hidden file.
bool anyHiddenFile(const fs::path& dir) {
    for (const std::string& name : namesIn(dir)) {
        if (name.front() == '.') {
            return true;
        }
    }
    return false;
}

class QvcamSignalTest : public QvcamTest {};

TEST_F(QvcamSignalTest, AStopSignalDuringADownloadEndsCleanly) {
    // Pictures of about a second and a half each at USB full speed.
    startCamera({noisePicture(1800000), noisePicture(1800001), noisePicture(1800002)}, true);
    // A second signal of another kind cannot merge with a first still pending,
    // and arrives long before the run could have stopped by the first.
    const struct {
        int signal;
        int then;      // 0: none
        int exitCode;  // with two signals: 128 + either
        const char* says;
    } cases[] = {
        {SIGINT, 0, 130, "qvcam: stopped by SIGINT: the camera is released"},
        {SIGTERM, 0, 143, "qvcam: stopped by SIGTERM: the camera is released"},
        {SIGINT, SIGTERM, 0, "qvcam: stopped at once"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        [&] {  // a failed ASSERT ends this case only
            const fs::path out = dir_ / ("round" + std::to_string(++round));
            QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
            qvtest::waitUntil([&] { return !partialFile(out).empty(); }, std::chrono::seconds(30));
            const std::string partial = partialFile(out);
            ASSERT_NE(partial, "") << "no download under way";
            // Into the picture's bytes, well before its end.
            ASSERT_TRUE(qvtest::waitUntil(
                [&] {
                    std::error_code error;
                    return fs::file_size(out / partial, error) > 0 && !error;
                },
                std::chrono::seconds(30)))
                << "no bytes of the picture came";
            const auto sent = std::chrono::steady_clock::now();
            get.signal(c.signal);
            if (c.then != 0) {
                get.signal(c.then);
            }
            const Outcome stop = get.wait();
            const auto stopped = std::chrono::steady_clock::now() - sent;
            EXPECT_EQ(stop.signal, 0) << "killed by its signal instead of stopping";
            if (c.then == 0) {
                EXPECT_EQ(stop.exitCode, c.exitCode) << stop.err;
            } else {  // the kernel picks which of the two pending signals comes first
                EXPECT_TRUE(stop.exitCode == 128 + c.signal || stop.exitCode == 128 + c.then)
                    << stop.exitCode << ": " << stop.err;
            }
            EXPECT_NE(stop.err.find(c.says), std::string::npos) << stop.err;
            EXPECT_FALSE(anyHiddenFile(out)) << "partial file left";
            EXPECT_FALSE(fs::exists(out / "IMG00001.jpg")) << "the interrupted picture";
            // No later than the picture under way would have taken to finish.
            EXPECT_LT(stopped, std::chrono::seconds(3));

            // The camera is free for the next program at once.
            const Outcome list = run({"list"});
            EXPECT_EQ(list.exitCode, 0) << list.err;
        }();
    }
    EXPECT_EQ(camera().violations(), 0u);
}

// The first signal while the camera holds the run up: a picture trickling
// at 400 bytes a second (its transfer never idles long enough to fail),
// thumbnails read as slowly, a camera that does not answer at all (no
// transfer callback runs in the last two). The run ends within about a
// second with 128 + signal, leaves no partial file, and the next program
// finds the camera free at once.
TEST_F(QvcamSignalTest, TheFirstSignalEndsAStalledRunWithinASecond) {
    enum class Slow { Picture, Thumbnail, Silence };
    const struct {
        const char* what;
        std::vector<std::string> arguments;  // -o dir added for get and thumbs
        int signal;
        Slow slow;
    } cases[] = {
        {"get of a trickling picture", {"get", "--all"}, SIGINT, Slow::Picture},
        {"get of a trickling picture, SIGTERM", {"get", "--all"}, SIGTERM, Slow::Picture},
        {"thumbs of trickling thumbnails", {"thumbs", "--all"}, SIGINT, Slow::Thumbnail},
        {"list on a camera that does not answer", {"list"}, SIGINT, Slow::Silence},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            qvsim::Picture picture = noisePicture(200000);
            picture.hostility.trickle = c.slow == Slow::Picture ? 400 : 0;
            picture.hostility.thumbnailTrickle = c.slow == Slow::Thumbnail ? 400 : 0;
            startCamera({picture, picture, picture});
            // A trickle cannot be read out in time: this camera drops an
            // aborted transfer, so the next program finds it free at once.
            camera().setCancelDropsData(true);
            camera().goSilent(c.slow == Slow::Silence);
            const fs::path out = dir_ / ("round" + std::to_string(++round));
            std::vector<std::string> arguments = c.arguments;
            if (c.slow != Slow::Silence) {
                arguments.insert(arguments.end(), {"-o", out.string()});
            }
            QvcamProcess process(launch(arguments));
            if (c.slow == Slow::Picture) {
                qvtest::waitUntil([&] { return !partialFile(out).empty(); },
                                  std::chrono::seconds(30));
                ASSERT_NE(partialFile(out), "") << "no download under way";
            }
            // Well into the slow part: a thumbnail or the rest of the picture
            // takes many seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const auto sent = std::chrono::steady_clock::now();
            process.signal(c.signal);
            const Outcome stop = process.wait();
            const auto took = std::chrono::steady_clock::now() - sent;
            EXPECT_EQ(stop.signal, 0);
            EXPECT_EQ(stop.exitCode, 128 + c.signal) << stop.err;
            // About 1 s at most (the watch ends a run 0.8 s after the signal);
            // the margin is for a loaded machine and sanitizer builds, where a
            // process's exit alone can take a second. The run would otherwise
            // go on for many seconds.
            EXPECT_LT(took, std::chrono::milliseconds(3000))
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            EXPECT_NE(stop.err.find("qvcam: stopped by SIG"), std::string::npos) << stop.err;
            if (c.slow == Slow::Picture) {
                // Ended through the transfer callback's answer, which makes the
                // driver cancel the camera's bulk data, not by the watch.
                EXPECT_EQ(camera().cancelsHonoured(), 1u);
            }
            EXPECT_FALSE(fs::exists(out) && anyHiddenFile(out)) << "partial file left";
            EXPECT_FALSE(fs::exists(out / "IMG00001.jpg"));
            EXPECT_FALSE(fs::exists(out / "IMG00001.png"));

            // The camera is free at once: the next program's exchanges are
            // answered at once (nothing slow any more).
            camera().goSilent(false);
            for (std::size_t i = 0; i < 3; ++i) {
                camera().setHostility(i, {});
            }
            const auto next = std::chrono::steady_clock::now();
            const Outcome list = run({"list"});
            EXPECT_EQ(list.exitCode, 0) << list.err;
            EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::seconds(10));
            TearDown();
            SetUp();
        }();
    }
}

}  // namespace
}  // namespace qvcamtest
