// SIGINT and SIGTERM in the middle of a download: qvcam stops, releases the
// camera, leaves no partial file and says so in one line; a second signal
// ends it at once, still without a partial file.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/host/QvcamFixture.h"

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
    const struct {
        int signal;
        int count;
        int exitCode;
        const char* says;
    } cases[] = {
        {SIGINT, 1, 130, "qvcam: stopped by SIGINT: the camera is released"},
        {SIGTERM, 1, 143, "qvcam: stopped by SIGTERM: the camera is released"},
        {SIGINT, 2, 130, "qvcam: stopped at once"},
    };
    int round = 0;
    for (const auto& c : cases) {
        const fs::path out = dir_ / ("round" + std::to_string(++round));
        QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (partialFile(out).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string partial = partialFile(out);
        ASSERT_NE(partial, "") << "no download under way";
        // Into the picture's bytes, well before its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        for (int i = 0; i < c.count; ++i) {
            get.signal(c.signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const Outcome stop = get.wait();
        const auto stopped = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(stop.signal, 0) << "killed by its signal instead of stopping";
        EXPECT_EQ(stop.exitCode, c.exitCode) << stop.err;
        EXPECT_NE(stop.err.find(c.says), std::string::npos) << stop.err;
        EXPECT_FALSE(anyHiddenFile(out)) << "partial file left";
        EXPECT_FALSE(fs::exists(out / "IMG00001.jpg")) << "the interrupted picture";
        // No later than the picture under way would have taken to finish.
        EXPECT_LT(stopped, std::chrono::seconds(3));

        // The camera is free for the next program at once.
        const Outcome list = run({"list"});
        EXPECT_EQ(list.exitCode, 0) << list.err;
    }
    EXPECT_EQ(camera().violations(), 0u);
}

}  // namespace
}  // namespace qvcamtest
