// import's memory of cameras: which count as arrived at each look, and what
// tells a socket made again at the same name from the one before.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/qvcam/commands/ImportCommand.h"
#include "host/qvcam/os/CameraArrivals.h"

namespace qvcam {
namespace {

namespace fs = std::filesystem;

PresentCamera simulator(const std::string& name, const std::string& identity) {
    PresentCamera camera;
    camera.port.address = usbscan::PortAddress::simulator(name);
    camera.identity = name + "#" + identity;
    return camera;
}

std::vector<std::string> names(const std::vector<PresentCamera>& cameras) {
    std::vector<std::string> out;
    for (const PresentCamera& camera : cameras) {
        out.push_back(camera.port.address.display());
    }
    return out;
}

// Look by look: the cameras there, and those that count as arrived.
TEST(CameraRosterTest, ACameraArrivesOncePerPlugIn) {
    CameraRoster roster;
    const PresentCamera a = simulator("a", "1");
    const PresentCamera b = simulator("b", "1");
    const PresentCamera aAgain = simulator("a", "2");  // a new socket at a's name
    const struct {
        std::vector<PresentCamera> present;
        std::vector<std::string> arrived;
    } looks[] = {
        {{}, {}},
        {{a}, {"a"}},
        {{a}, {}},             // still there after its import
        {{a, b}, {"b"}},       // another comes
        {{aAgain, b}, {"a"}},  // pulled out and back between two looks
        {{b}, {}},             // gone
        {{aAgain, b}, {"a"}},  // back, though its socket is the same
    };
    for (std::size_t i = 0; i < std::size(looks); ++i) {
        EXPECT_EQ(names(roster.arrivals(looks[i].present)), looks[i].arrived) << "look " << i;
    }
}

// A simulator sets its socket's mode once it listens: that is the same
// arrival. A file made again at the name is another.
TEST(ArrivalIdentityTest, TellsAFileMadeAgainButNotAModeChange) {
    char pattern[] = "/tmp/qvimport-id-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string path = (dir / "qvsim-1").string();
    EXPECT_EQ(arrivalIdentity(path), "");
    std::ofstream(path) << "x";
    const std::string first = arrivalIdentity(path);
    ASSERT_NE(first, "");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(arrivalIdentity(path), first);
    fs::remove(path);
    // Past the clock's tick, as any camera plugged in again is.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(path) << "x";
    EXPECT_NE(arrivalIdentity(path), first);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qvcam
