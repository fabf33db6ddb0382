// qvcam against a camera that misbehaves in one picture: records that
// disagree, bytes too few or too many, a trickle, a stall, thumbnails that
// do not decode or cost many scans, impossible dates and sizes. Whatever the
// camera does, no file holds anything but its picture's bytes, the other
// pictures come, the run ends in bounded time and says what happened.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

using nlohmann::json;

std::time_t modified(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// A 160x120 progressive JPEG of noise whose scans each carry one bit of one
// coefficient of one component: legal, and as many scans as asked (up to
// 1 + 3 x 63 x 11).
Bytes scanHeavyJpeg(int scans) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 160;
    info.image_height = 120;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    std::vector<jpeg_scan_info> script;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    dc.component_index[0] = 0;
    dc.component_index[1] = 1;
    dc.component_index[2] = 2;
    script.push_back(dc);
    for (int k = 1; k <= 63; ++k) {
        for (int c = 0; c < 3; ++c) {
            for (int bit = 10; bit >= 0; --bit) {
                jpeg_scan_info scan{};
                scan.comps_in_scan = 1;
                scan.component_index[0] = c;
                scan.Ss = k;
                scan.Se = k;
                scan.Ah = bit == 10 ? 0 : bit + 1;
                scan.Al = bit;
                script.push_back(scan);
            }
        }
    }
    script.resize(static_cast<std::size_t>(scans));
    info.scan_info = script.data();
    info.num_scans = scans;
    jpeg_start_compress(&info, TRUE);
    const Bytes pixels = randomBytes(160 * 120 * 3, 694);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * 160 * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

struct HostileCase {
    const char* what;
    std::function<void(qvsim::Picture&)> bend;  // applied to picture 2 of 3
    int exitCode;
    bool saved;        // IMG00002.jpg holds picture 2; else there is no such file
    const char* says;  // on standard error; "" for nothing at all
    std::chrono::seconds bound;
    std::optional<std::uint64_t> listedSize;  // list --json's size for picture 2
    bool knownDate = true;                    // list --json's date is not null
};

class QvcamHostileCameraTest : public QvcamTest {
protected:
    void runCase(const HostileCase& c) {
        SCOPED_TRACE(c.what);
        std::vector<qvsim::Picture> pictures = {noisePicture(3000), noisePicture(20000),
                                                noisePicture(4000, "01/02/03 04:05")};
        c.bend(pictures[1]);
        startCamera(pictures);

        const Outcome list = run({"list", "--json"});
        EXPECT_EQ(list.exitCode, 0) << list.err;
        if (list.exitCode == 0) {
            const json listed = json::parse(list.out)["pictures"];
            ASSERT_EQ(listed.size(), 3u) << list.out;
            EXPECT_EQ(listed[1]["name"], "IMG00002");
            if (c.listedSize) {
                EXPECT_EQ(listed[1]["size"], *c.listedSize) << list.out;
            }
            EXPECT_EQ(!listed[1]["date"].is_null(), c.knownDate) << list.out;
            EXPECT_EQ(listed[2]["date"], "2003-01-02T04:05:00");
        }

        const fs::path out = dir_ / "out";
        const auto started = std::chrono::steady_clock::now();
        const Outcome get = run({"get", "--all", "-o", out.string()});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(get.exitCode, c.exitCode) << get.err;
        EXPECT_LT(took, c.bound);
        const std::string problems = withoutSummary(get.err);
        if (*c.says == '\0') {
            EXPECT_EQ(problems, "");
        } else {
            EXPECT_NE(problems.find(c.says), std::string::npos) << get.err;
            EXPECT_EQ(std::count(problems.begin(), problems.end(), '\n'), 1) << get.err;
        }
        std::vector<std::string> expected = {"IMG00001.jpg", "IMG00003.jpg"};
        if (c.saved) {
            expected.insert(expected.begin() + 1, "IMG00002.jpg");
            EXPECT_EQ(readFile(out / "IMG00002.jpg"), pictures[1].jpeg);
            if (!c.knownDate) {
                EXPECT_LE(std::abs(modified(out / "IMG00002.jpg") - std::time(nullptr)), 120)
                    << "an unknown date leaves the file time as now";
            }
        }
        EXPECT_EQ(namesIn(out), expected);  // nothing hidden left either
        EXPECT_EQ(readFile(out / "IMG00001.jpg"), pictures[0].jpeg);
        EXPECT_EQ(readFile(out / "IMG00003.jpg"), pictures[2].jpeg);
        EXPECT_EQ(modified(out / "IMG00003.jpg"), epochOf(pictures[2].date));
    }
};

using std::chrono::seconds;

constexpr char kTransferFailed[] =
    "qvcam: IMG00002: the transfer failed: the driver reports a failure (0x80004005)\n";

// Every case: the tool's part (sizes, dates, files) and the driver's (the
// records and bytes of a picture checked, the link in step after a failed
// picture, a picture listed without its broken thumbnail).
TEST_F(QvcamHostileCameraTest, EachPictureIsRightOrFailsAlone) {
    const HostileCase cases[] = {
        {"records that agree", [](qvsim::Picture&) {}, 0, true, "", seconds(20), 20000},
        {"a trickle of 10000 bytes a second",
         [](qvsim::Picture& p) { p.hostility.trickle = 10000; }, 0, true, "", seconds(20), 20000},
        {"a progressive thumbnail of 694 scans",
         [](qvsim::Picture& p) { p.thumbnail = scanHeavyJpeg(694); }, 0, true, "", seconds(30),
         20000},
        {"the date -1/-1/-1 -1:-1", [](qvsim::Picture& p) { p.date = "-1/-1/-1 -1:-1"; }, 0, true,
         "", seconds(20), 20000, false},
        {"the date 02/30/75", [](qvsim::Picture& p) { p.date = "02/30/75 23:59"; }, 0, true, "",
         seconds(20), 20000, false},
        {"an empty picture", [](qvsim::Picture& p) { p.jpeg.clear(); }, 3, false,
         "qvcam: IMG00002: the camera reports it as empty (0 bytes); no file is written\n",
         seconds(20), 0},
        {"a picture reply announcing 100 bytes",
         [](qvsim::Picture& p) { p.hostility.replySize = 100; }, 3, false, kTransferFailed,
         seconds(20), 20000},
        {"records announcing more bytes than come",
         [](qvsim::Picture& p) { p.hostility.recordSize = 25000; }, 3, false, kTransferFailed,
         seconds(20), 25000},
        {"bytes beyond the announced count",
         [](qvsim::Picture& p) { p.hostility.recordSize = 19900; }, 3, false, kTransferFailed,
         seconds(20), 19900},
        {"a stall of 5 s, then the rest",
         [](qvsim::Picture& p) {
             p.hostility.stallAfter = 5000;
             p.hostility.stallMillis = 5000;
         },
         3, false, kTransferFailed, seconds(30), 20000},
        {"a thumbnail of 3000 random bytes",
         [](qvsim::Picture& p) { p.thumbnail = randomBytes(3000, 3); }, 0, true, "", seconds(20),
         20000},
        {"an empty thumbnail", [](qvsim::Picture& p) { p.thumbnail.clear(); }, 0, true, "",
         seconds(20), 20000},
    };
    for (const HostileCase& c : cases) {
        runCase(c);
        TearDown();
        SetUp();
    }
}

// Sizes from 2 GB up: the driver gives the item size property the camera's
// 32 bits and qvcam reads them unsigned, so the listing shows the real size;
// the transfer is refused and no file written.
TEST_F(QvcamHostileCameraTest, SizesFrom2GbUpAreShown) {
    const HostileCase cases[] = {
        {"a record claiming 2 GB", [](qvsim::Picture& p) { p.hostility.recordSize = 0x80000000u; },
         3, false, "qvcam: IMG00002: ", seconds(20), 0x80000000u},
        {"a record claiming 4 GB less one byte",
         [](qvsim::Picture& p) { p.hostility.recordSize = 0xFFFFFFFFu; }, 3, false,
         "qvcam: IMG00002: ", seconds(20), 0xFFFFFFFFu},
    };
    for (const HostileCase& c : cases) {
        runCase(c);
        TearDown();
        SetUp();
    }
}

// A camera unplugged half way (it stops answering): one line for the rest
// of the run, not a line and the driver's wait for every picture left.
TEST_F(QvcamHostileCameraTest, ACameraThatStopsAnsweringEndsTheRunOnce) {
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 20; ++i) {
        // A quarter of a second each at full speed: the run is far from
        // its end when the camera falls silent.
        pictures.push_back(noisePicture(300000 + static_cast<std::size_t>(i)));
    }
    startCamera(pictures, true);
    const fs::path out = dir_ / "out";
    QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(out / "IMG00011.jpg") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    camera().goSilent();
    const auto silent = std::chrono::steady_clock::now();
    const Outcome run = get.wait();
    const auto took = std::chrono::steady_clock::now() - silent;
    EXPECT_EQ(run.exitCode, 3) << run.err;
    std::size_t saved = 0;
    for (std::size_t n = 1; n <= pictures.size(); ++n) {
        const fs::path file = out / (itemName(n) + ".jpg");
        if (fs::exists(file)) {
            ++saved;
            EXPECT_EQ(readFile(file), pictures[n - 1].jpeg) << file;
        }
    }
    EXPECT_GE(saved, 11u);
    EXPECT_EQ(namesIn(out).size(), saved) << "a partial file left";
    EXPECT_EQ(withoutSummary(run.err), "qvcam: the camera went away after " +
                                           std::to_string(saved) +
                                           " of 20 pictures: it stopped answering (0x80004005)\n");
    // The picture under way and one question to the camera, not 3 s for
    // every picture left.
    EXPECT_LT(took, std::chrono::seconds(15));
}

// Output that cannot be written fails the run, with a line.
// A listing that fails as a whole says which picture and why.
TEST_F(QvcamHostileCameraTest, AFailedListingNamesThePictureAndTheReason) {
    std::vector<qvsim::Picture> pictures = {noisePicture(3000), noisePicture(4000),
                                            noisePicture(5000), noisePicture(6000)};
    pictures[2].hostility.refuseRecord = true;
    startCamera(pictures);
    const Outcome listed = run({"list"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.err.find("cannot be read: listing picture 3 failed: the camera's answer was "
                              "missing, refused or wrong (camera error 0x2000)\n"),
              std::string::npos)
        << listed.err;
}

TEST_F(QvcamHostileCameraTest, AListingThatCannotBeWrittenFails) {
    startCamera({noisePicture(3000), noisePicture(4000)});
    for (const char* command : {"list", "info"}) {
        for (const bool json : {false, true}) {
            Launch full = launch({command});
            if (json) {
                full.arguments.insert(full.arguments.begin() + 1, "--json");
            }
            full.shellPrefix = "exec >/dev/full;";
            const Outcome run = runQvcam(full);
            EXPECT_EQ(run.exitCode, 1) << command << (json ? " --json" : "");
            EXPECT_EQ(run.err.rfind("qvcam: cannot write to standard output", 0), 0u)
                << command << ": " << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
    Launch get = launch({"get", "--all", "-o", (dir_ / "out").string()});
    get.shellPrefix = "exec >/dev/full;";
    const Outcome run = runQvcam(get);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("qvcam: cannot write to standard output"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qvcamtest
