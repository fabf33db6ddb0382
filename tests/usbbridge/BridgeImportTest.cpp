// qvcam import finds a USB camera in sysfs (the emulated one) and imports it
// through the bridge, its device events watched through libudev.
#include <stdlib.h>

#include <filesystem>

#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

namespace fs = std::filesystem;
using qvcamtest::itemName;
using qvcamtest::Outcome;

// Runs qvcam import twice, naming no port, against an emulated camera holding three sample
// pictures: the first run must copy each one byte for byte, the second must report nothing new.
// The base fixture supplies camera and bridge; this class adds a temporary directory, and both
// runs write to the same folder in it.
class BridgeImportTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        char pattern[] = "/tmp/qvbridgeimport-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The base goes first: it waits for the bridge to end before the directory is removed.
        BridgeTest::TearDown();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
};

TEST_F(BridgeImportTest, AUsbCameraPluggedInIsImportedOnce) {
    const auto& samples = qvcamtest::samples();
    const std::vector<qvsim::Picture> pictures(samples.begin(), samples.begin() + 3);
    start(cameraShape(), pictures);
    const fs::path out = dir_ / "pictures";
    const Outcome run = qvcamtest::runQvcam({"import", out.string(), "--once"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("importing from usb:1:2 ("), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("not watched"), std::string::npos) << run.err;
    // Items count from 1 and the vector from 0, so pictures[0] is compared with item 1.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(qvcamtest::readFile(out / (itemName(i + 1) + ".jpg")), pictures[i].jpeg) << i;
    }
    const Outcome again = qvcamtest::runQvcam({"import", out.string(), "--once"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("no new pictures"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace usbemu::test
