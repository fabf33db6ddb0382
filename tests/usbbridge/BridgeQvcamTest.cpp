// qvcam through "\\.\usb-BBB-DDD" on the emulated USB camera: list, get
// (byte for byte), thumbs and delete, and two qvcam processes on the camera
// at once, every exchange in turn.
#include <stdlib.h>

#include <filesystem>

#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

namespace fs = std::filesystem;
using qvcamtest::itemName;
using qvcamtest::Launch;
using qvcamtest::namesIn;
using qvcamtest::Outcome;
using qvcamtest::QvcamProcess;

// Drives qvcam commands against an emulated camera holding three sample pictures, once command
// after command and once with two processes together. A test calls start() first, since launch()
// takes the port from the camera that start() creates; run() then gives the outcome of one
// finished command, while QvcamProcess lets two overlap. Results are judged by exit codes, output
// and written files, and by the simulator's own counters.
class BridgeQvcamTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        char pattern[] = "/tmp/qvbridgecam-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        BridgeTest::TearDown();
        std::error_code ignored;
        // With an error_code a failed removal is reported there, not thrown out of TearDown.
        fs::remove_all(dir_, ignored);
    }

    Launch launch(std::vector<std::string> arguments) const {
        Launch l;
        l.arguments = std::move(arguments);
        l.arguments.push_back("--port");
        l.arguments.push_back(port());
        return l;
    }
    Outcome run(std::vector<std::string> arguments) const {
        return qvcamtest::runQvcam(launch(std::move(arguments)));
    }

    fs::path dir_;
};

std::vector<qvsim::Picture> cameraPictures() {
    const auto& samples = qvcamtest::samples();
    return std::vector<qvsim::Picture>(samples.begin(), samples.begin() + 3);
}

TEST_F(BridgeQvcamTest, ListGetThumbsAndDeleteThroughTheUsbPort) {
    const auto pictures = cameraPictures();
    start(cameraShape(), pictures);

    const Outcome list = run({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_NE(list.out.find(itemName(i + 1) + "  "), std::string::npos) << list.out;
        // The spaces on both sides pin the whole number: a size of 500 would match neither 1500
        // nor 5000 in the listing.
        EXPECT_NE(list.out.find(" " + std::to_string(pictures[i].jpeg.size()) + "  "),
                  std::string::npos)
            << list.out;
    }

    const fs::path out = dir_ / "pictures";
    const Outcome get = run({"get", "--all", "-q", "-o", out.string()});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    // An ASSERT, because the loop below opens these files by name.
    ASSERT_EQ(namesIn(out),
              (std::vector<std::string>{"IMG00001.jpg", "IMG00002.jpg", "IMG00003.jpg"}));
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(qvcamtest::readFile(out / (itemName(i + 1) + ".jpg")), pictures[i].jpeg) << i;
    }

    const fs::path sheet = dir_ / "thumbs";
    const Outcome thumbs = run({"thumbs", "--all", "-o", sheet.string()});
    ASSERT_EQ(thumbs.exitCode, 0) << thumbs.err;
    EXPECT_EQ(namesIn(sheet), (std::vector<std::string>{"IMG00001.png", "IMG00002.png",
                                                        "IMG00003.png", "index.html"}));

    const Outcome removed = run({"delete", "IMG00002"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "deleted IMG00002\n");
    // Asked of the simulator itself, so the deletion is proved on the camera and not just by what
    // qvcam printed: three pictures less one.
    EXPECT_EQ(simulator_->pictureCount(), 2u);
    const Outcome after = run({"list"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_NE(after.out.find("2 pictures"), std::string::npos) << after.out;
    EXPECT_EQ(simulator_->violations(), 0u);
}

TEST_F(BridgeQvcamTest, TwoQvcamProcessesShareTheUsbCameraAtOnce) {
    const auto pictures = cameraPictures();
    start(cameraShape(), pictures, true);  // paced: the downloads overlap
    QvcamProcess first(launch({"get", "--all", "-q", "-o", (dir_ / "first").string()}));
    QvcamProcess second(launch({"get", "--all", "-q", "-o", (dir_ / "second").string()}));
    // Both processes are already running here, and both are waited for before any ASSERT can leave
    // the test.
    const Outcome one = first.wait();
    const Outcome two = second.wait();
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(two.exitCode, 0) << two.err;
    for (const char* folder : {"first", "second"}) {
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(qvcamtest::readFile(dir_ / folder / (itemName(i + 1) + ".jpg")),
                      pictures[i].jpeg)
                << folder << " " << i;
        }
    }
    // Every exchange in turn on the one wire: the camera saw no interleaving.
    EXPECT_EQ(simulator_->violations(), 0u);
    // Two processes times three pictures makes 6 picture commands: a picture fetched again by
    // either process would raise the count.
    EXPECT_EQ(simulator_->commandCount(qvsim::kPicture), 2 * pictures.size());
}

}  // namespace
}  // namespace usbemu::test
