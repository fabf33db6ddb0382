// Which camera qvcam opens and how it answers as a tool: ports lists the
// simulators of a scratch bus folder (real qvcamsim processes) and the USB
// cameras of a scratch sysfs tree; without --port the one camera found, or
// QVCAM_PORT, is used; help, --version and unknown commands; thumbs into the
// current folder; -v and its steps.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

using nlohmann::ordered_json;

// Runs qvcam as a child process with its surroundings replaced by scratch folders, and judges it
// by exit code, standard output and standard error. SetUp makes the bus and sysfs folders, at()
// points a Launch at them through environment variables, and startSimulator and addUsbDevice fill
// them. Cameras add up within one test, so the order of steps decides how many qvcam can find.
// Simulators are real processes held in simulators_; clearing it stops them, which TearDown does
// before the base class cleans up.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// qvcamsim serving name on the bus folder with count sample pictures, from
// its first line (it serves by then) until the end of the test.
class SimulatorProcess {
public:
    // The parent reads the child's standard output through a pipe. A failed pipe, fork or exec is
    // not reported here: line_ then lacks the expected text and serving() returns false.
    SimulatorProcess(const fs::path& bus, const std::string& name, int count) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("QV_USBSCAN_DIR", bus.c_str(), 1);
            // Kept in a named string because execl takes plain character pointers, which must stay
            // valid up to the call.
            const std::string pictures = std::to_string(count);
            ::execl(QVCAMSIM_PATH, "qvcamsim", "--port", name.c_str(), "--pictures",
                    pictures.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // With the parent's write end closed above, the pipe has no writer left once the child
        // exits, so a simulator that dies early ends the loop at once instead of after 60 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char c = 0;
        // Reads one byte at a time up to the first newline, which stays in line_ because serving()
        // compares it too.
        while (line_.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // Waits at most 200 ms per turn, so the deadline is checked again even when the child
            // prints nothing.
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) > 0 && ::read(out[0], &c, 1) == 1) {
                line_ += c;
            } else if (p.revents & POLLHUP) {
                // Reached only when no byte was read, so output still in the pipe from a child
                // that has exited is taken in before the loop gives up.
                break;
            }
        }
        ::close(out[0]);
    }
    // Ends the simulator and waits for it, so it is gone, and no zombie is left, once the
    // destructor returns. The test on pid_ matters: kill with -1 would signal all processes this
    // user may signal.
    ~SimulatorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // A copy would own the same pid, and the process would be signalled and waited for twice.
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // For camA the whole line must be \\.\camA and a newline; a partial line, as after a timeout,
    // does not count.
    bool serving(const std::string& name) const { return line_ == "\\\\.\\" + name + "\n"; }

private:
    pid_t pid_ = -1;
    std::string line_;
};

// The descriptors file of a USB device: device, configuration 1, then one
// interface with the endpoints given as (address, attributes).
std::string descriptors(const std::vector<std::pair<int, int>>& endpoints) {
    // The two leading bytes give a descriptor's length and type; the rest of the device descriptor
    // stays zero. Three endpoints make 18 + 9 + 9 + 3 * 7 = 57 bytes.
    std::string bytes(18, '\0');
    bytes[0] = 18;
    bytes[1] = 1;
    bytes += std::string{9, 2, 0, 0, 1, 1, 0, static_cast<char>(0x80), 50};
    // The endpoint count comes from the list, so it agrees with the entries appended below. The
    // casts are needed because a braced list of char does not accept an int variable.
    bytes += std::string{9, 4, 0, 0, static_cast<char>(endpoints.size()), 6, 1, 1, 0};
    for (const auto& [address, attributes] : endpoints) {
        bytes +=
            std::string{7, 5, static_cast<char>(address), static_cast<char>(attributes), 64, 0, 0};
    }
    return bytes;
}

class QvcamChoiceTest : public QvcamTest {
protected:
    void SetUp() override {
        QvcamTest::SetUp();
        bus_ = dir_ / "bus";
        fs::create_directories(bus_);
        // Exactly owner-only access, whatever the umask made of the new folder.
        fs::permissions(bus_, fs::perms::owner_all, fs::perm_options::replace);
        // The device folder exists from the start, so a test without USB devices shows qvcam an
        // empty folder, not a missing one.
        fs::create_directories(usbFolder());
    }
    void TearDown() override {
        simulators_.clear();
        QvcamTest::TearDown();
    }

    // Lies under dir_/sys, the root that at() hands to qvcam; the two must change together.
    fs::path usbFolder() const { return dir_ / "sys" / "bus" / "usb" / "devices"; }

    // Returns once the simulator serves. A failed assertion leaves only this helper, not the
    // calling test; the process is already in simulators_ by then, so it is still stopped.
    void startSimulator(const std::string& name, int count) {
        simulators_.push_back(std::make_unique<SimulatorProcess>(bus_, name, count));
        ASSERT_TRUE(simulators_.back()->serving(name)) << name;
    }

    // Writes one device folder in the manner of sysfs, a text file per attribute. Vendor and
    // product are the same for all devices, so tests tell them apart by endpoints and names. Each
    // temporary stream closes at the end of its statement, so the files are complete before qvcam
    // runs.
    void addUsbDevice(const std::string& folder, int bus, int address, const std::string& bytes,
                      const std::string& maker, const std::string& model) {
        const fs::path path = usbFolder() / folder;
        fs::create_directories(path);
        std::ofstream(path / "busnum") << bus << "\n";
        std::ofstream(path / "devnum") << address << "\n";
        std::ofstream(path / "idVendor") << "04b0\n";
        std::ofstream(path / "idProduct") << "0a1f\n";
        std::ofstream(path / "manufacturer") << maker << "\n";
        std::ofstream(path / "product") << model << "\n";
        std::ofstream(path / "descriptors", std::ios::binary) << bytes;
    }
    // The folder name depends on the bus alone: (3, 7) goes to "3-1" and is listed as usb:3:7. A
    // second camera on the same bus would overwrite the first.
    void addUsbCamera(int bus, int address) {
        addUsbDevice(std::to_string(bus) + "-1", bus, address,
                     descriptors({{0x81, 2}, {0x02, 2}, {0x83, 3}}), "Acme", "Zoom 3");
    }

    // qvcam with the scratch bus and sysfs, QVCAM_PORT as given (empty:
    // unset), and no camera added to the arguments.
    Launch at(std::vector<std::string> arguments, const std::string& portVariable = "") const {
        // The arguments are assigned after launch() has run, which drops whatever it put there.
        Launch l = launch({});
        l.arguments = std::move(arguments);
        l.environment["QV_USBSCAN_DIR"] = bus_.string();
        l.environment["QV_SYSFS_ROOT"] = (dir_ / "sys").string();
        l.environment["QVCAM_PORT"] = portVariable;
        return l;
    }

    // The number of pictures list --json shows, -1 when it fails.
    static int picturesIn(const Outcome& run) {
        // Checked before parsing, because parse throws on output that is not JSON.
        if (run.exitCode != 0) {
            return -1;
        }
        return static_cast<int>(ordered_json::parse(run.out)["pictures"].size());
    }

    fs::path bus_;
    // Held by pointer because a SimulatorProcess can be neither copied nor moved, which a growing
    // vector would need.
    std::vector<std::unique_ptr<SimulatorProcess>> simulators_;
};

TEST_F(QvcamChoiceTest, PortsListsTheSimulatorsAndTheUsbCamerasWithinReach) {
    const Outcome none = runQvcam(at({"ports"}));
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no camera found"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find(bus_.string()), std::string::npos) << none.err;
    EXPECT_EQ(ordered_json::parse(runQvcam(at({"ports", "--json"})).out),
              ordered_json::parse(R"({"ports": []})"));

    // Started in reverse order, so the table below shows sorting by name, not by start.
    startSimulator("camB", 3);
    startSimulator("camA", 2);
    addUsbCamera(3, 7);
    // Neither this hub nor the stick after it may be listed: they have only some of the three
    // endpoints that addUsbCamera gives.
    addUsbDevice("usb3", 3, 1, descriptors({{0x81, 3}}), "Linux", "root hub");
    addUsbDevice("3-2", 3, 4, descriptors({{0x81, 2}, {0x02, 2}}), "Acme", "Stick");

    const Outcome table = runQvcam(at({"ports"}));
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(table.out,
              "PORT             KIND       ID         CAMERA\n"
              "camA             simulator  -          camera simulator\n"
              "camB             simulator  -          camera simulator\n"
              "usb:3:7          usb        04b0:0a1f  Acme Zoom 3\n");

    const Outcome json = runQvcam(at({"ports", "--json"}));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const ordered_json expected = ordered_json::parse(R"({"ports": [
      {"port": "camA", "kind": "simulator", "vendor": null, "product": null,
       "description": "camera simulator"},
      {"port": "camB", "kind": "simulator", "vendor": null, "product": null,
       "description": "camera simulator"},
      {"port": "usb:3:7", "kind": "usb", "vendor": "04b0", "product": "0a1f",
       "description": "Acme Zoom 3"}]})");
    // Both sides are parsed and dumped again, so spacing does not count, but the order of the keys
    // does.
    EXPECT_EQ(ordered_json::parse(json.out).dump(), expected.dump());

    // Being looked at does not disturb a simulator.
    EXPECT_EQ(picturesIn(runQvcam(at({"list", "--json", "--port", "camA"}))), 2);
}

TEST_F(QvcamChoiceTest, WithoutAPortTheCameraIsQvcamPortElseTheOneFound) {
    const fs::path mnt = dir_ / "mnt";
    fs::create_directories(mnt);
    // Nothing within reach: one line that says where qvcam looked, for a
    // command and for a mount alike.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"list"}, {"mount", mnt.string()}}) {
        const Outcome run = runQvcam(at(arguments));
        EXPECT_EQ(run.exitCode, 1) << arguments[0] << run.err;
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("qvcam: no camera found"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(bus_.string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(usbFolder().string()), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }

    // The simulators hold different numbers of pictures, so a count tells which one answered: 2 is
    // camA, 3 is camB and 4 the built-in samples of --simulator.
    startSimulator("camA", 2);
    EXPECT_EQ(picturesIn(runQvcam(at({"list", "--json"}))), 2);

    startSimulator("camB", 3);
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"list"}, {"mount", mnt.string()}}) {
        const Outcome several = runQvcam(at(arguments));
        EXPECT_EQ(several.exitCode, 1) << several.err;
        EXPECT_EQ(lineCount(several.err), 1u) << several.err;
        EXPECT_NE(several.err.find("2 cameras found (camA, camB"), std::string::npos)
            << several.err;
        EXPECT_NE(several.err.find("--port or QVCAM_PORT"), std::string::npos) << several.err;
    }
    // The refused mount left nothing in the folder.
    EXPECT_EQ(namesIn(mnt), std::vector<std::string>{});

    // Both simulators are running here, so a success shows that the option or the variable settled
    // the choice. With --simulator the variable is not followed: qvnobody-1, which nobody serves,
    // gives 4 there but a failure on its own.
    const struct {
        std::vector<std::string> arguments;
        std::string portVariable;
        int pictures;  // -1: the run fails
    } cases[] = {
        {{"list", "--json"}, "camB", 3},
        {{"list", "--json"}, "\\\\.\\camA", 2},
        {{"list", "--json", "--port", "camA"}, "camB", 2},  // --port first
        {{"list", "--json", "--simulator"}, "camB", 4},     // the sample pictures
        {{"list", "--json", "--simulator"}, "qvnobody-1", 4},
        {{"list", "--json"}, "qvnobody-1", -1},
    };
    for (const auto& c : cases) {
        const Outcome run = runQvcam(at(c.arguments, c.portVariable));
        EXPECT_EQ(picturesIn(run), c.pictures) << c.portVariable << " " << run.err;
    }
    // A malformed port is a usage error, exit code 2, unlike the 1 for finding no camera or
    // several.
    const Outcome malformed = runQvcam(at({"list"}, "usb:1"));
    EXPECT_EQ(malformed.exitCode, 2) << malformed.err;
    EXPECT_NE(malformed.err.find("QVCAM_PORT: 'usb:1'"), std::string::npos) << malformed.err;

    // A USB camera beside one simulator is one too many; alone it is chosen
    // (and, with no device behind the fake tree, fails by its own name).
    addUsbCamera(3, 7);
    const Outcome mixed = runQvcam(at({"list"}));
    EXPECT_NE(mixed.err.find("3 cameras found (camA, camB, usb:3:7"), std::string::npos)
        << mixed.err;
    // Returns after both simulators have ended, which leaves the USB camera as the only one.
    simulators_.clear();
    const Outcome usb = runQvcam(at({"list"}));
    EXPECT_EQ(usb.exitCode, 1) << usb.err;
    EXPECT_NE(usb.err.find("usb-003-007"), std::string::npos) << usb.err;
    EXPECT_EQ(lineCount(usb.err), 1u) << usb.err;
}

TEST_F(QvcamChoiceTest, HelpIsTheSameAsDashDashHelpAndVersionTellsTheProjectsVersion) {
    const struct {
        std::vector<std::string> help;
        std::vector<std::string> same;
    } pairs[] = {
        {{"help"}, {"--help"}},
        {{"help", "get"}, {"get", "--help"}},
        {{"help", "ports"}, {"ports", "--help"}},
        {{"help", "mount"}, {"mount", "--help"}},
        {{"help", "help"}, {"--help"}},
    };
    for (const auto& p : pairs) {
        const Outcome help = runQvcam(p.help);
        const Outcome same = runQvcam(p.same);
        EXPECT_EQ(help.exitCode, 0) << p.help.back();
        EXPECT_EQ(help.err, "");
        // Without this, two empty outputs would pass as equal.
        EXPECT_NE(help.out, "");
        EXPECT_EQ(help.out, same.out) << p.help.back();
    }
    const Outcome main = runQvcam({"--help"});
    for (const char* word :
         {"ports", "help", "--simulator", "--version", "--verbose", "QVCAM_PORT"}) {
        EXPECT_NE(main.out.find(word), std::string::npos) << word;
    }

    const Outcome version = runQvcam({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("qvcam ") + QVCAM_EXPECTED_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

TEST_F(QvcamChoiceTest, AnUnknownCommandSaysSoAndSuggestsTheNearest) {
    const struct {
        std::vector<std::string> arguments;
        const char* nearest;  // nullptr: too far from every command to guess
    } cases[] = {
        {{"lsit"}, "list"},
        {{"thums", "--all"}, "thumbs"},
        {{"--port", "camA", "delte", "--all"}, "delete"},
        {{"prots"}, "ports"},
        {{"umount", "/mnt"}, "mount"},
        {{"help", "gte"}, "get"},
        {{"xyzzyplugh"}, nullptr},
    };
    // No simulator is started, so exit code 2 also shows that the command word is judged before a
    // camera is looked for, even with --port camA.
    for (const auto& c : cases) {
        const Outcome run = runQvcam(at(c.arguments));
        // Finds the mistyped word: index 2 after "--port camA", index 1 after "help", else the
        // first argument.
        const std::string word = c.arguments[c.arguments[0] == "--port" ? 2
                                             : c.arguments[0] == "help" ? 1
                                                                        : 0];
        EXPECT_EQ(run.exitCode, 2) << word;
        EXPECT_EQ(run.out, "");
        // rfind from position 0 gives 0 only when the text starts with the message.
        EXPECT_EQ(run.err.rfind("qvcam: unknown command '" + word + "'", 0), 0u) << run.err;
        if (c.nearest != nullptr) {
            EXPECT_NE(run.err.find(std::string("did you mean '") + c.nearest + "'?"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.err.find("did you mean"), std::string::npos) << run.err;
        }
    }
}

TEST_F(QvcamChoiceTest, ThumbsWritesIntoTheCurrentFolderUnderTheCamerasName) {
    startSimulator("camA", 2);
    const struct {
        std::vector<std::string> arguments;
        const char* title;
    } cases[] = {
        {{"thumbs", "--all", "-q"}, "Pictures on camera simulator"},
        {{"thumbs", "--all", "-q", "--simulator"}, "Pictures on sample camera simulator"},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A fresh folder per round, here1 and then here2, so files of the first round cannot
        // satisfy the second.
        const fs::path here = dir_ / ("here" + std::to_string(++round));
        fs::create_directories(here);
        Launch l = at(c.arguments);
        // The shell changes folder for qvcam alone; the test's own current folder stays as it is.
        l.shellPrefix = "cd " + quoted(here.string()) + " &&";
        const Outcome run = runQvcam(l);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> names = namesIn(here);
        EXPECT_NE(std::find(names.begin(), names.end(), itemName(1) + ".png"), names.end());
        ASSERT_NE(std::find(names.begin(), names.end(), "index.html"), names.end());
        const Bytes sheet = readFile(here / "index.html");
        const std::string html(sheet.begin(), sheet.end());
        EXPECT_NE(html.find(std::string("<title>") + c.title + "</title>"), std::string::npos)
            << html.substr(0, 400);
        EXPECT_EQ(html.find("\\\\.\\"), std::string::npos);  // no port name in it
    }
}

TEST_F(QvcamChoiceTest, VerboseTellsEachStepWithItsTime) {
    startSimulator("camA", 2);
    const std::string out = (dir_ / "out").string();
    // This run also fills the output folder, which is why the next one passes --force.
    const Outcome quiet = runQvcam(at({"get", "--all", "-q", "-o", out, "--port", "camA"}));
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    const Outcome get =
        runQvcam(at({"-v", "get", "--all", "-q", "--force", "-o", out, "--port", "camA"}));
    ASSERT_EQ(get.exitCode, 0) << get.err;
    const std::string time = ": [0-9]+\\.[0-9]{3} s\n";
    // After C++ and regex escaping the port reads \\.\camA. The steps follow each other without a
    // gap, so an extra line between open and close would fail the match, while text before or
    // after is allowed.
    const std::regex steps("qvcam: open \\\\\\\\\\.\\\\camA" + time + "qvcam: list, 2 pictures" +
                           time + "qvcam: transfer " + itemName(1) + time + "qvcam: transfer " +
                           itemName(2) + time + "qvcam: close" + time);
    EXPECT_TRUE(std::regex_search(get.err, steps)) << get.err;

    // Here the option stands after the command and in its long form, where the run above had -v in
    // front.
    const Outcome remove =
        runQvcam(at({"delete", itemName(2), "--verbose", "-q", "--port", "camA"}));
    ASSERT_EQ(remove.exitCode, 0) << remove.err;
    EXPECT_TRUE(std::regex_search(remove.err, std::regex("qvcam: delete " + itemName(2) + time)))
        << remove.err;
    // A failed open still reports its time, in the form "failed after", and the run ends with exit
    // code 1.
    const Outcome failed = runQvcam(at({"-v", "list", "--port", "qvnobody-1"}));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(std::regex_search(
        failed.err, std::regex("qvcam: open \\\\\\\\\\.\\\\qvnobody-1: failed after [0-9.]+ s\n")))
        << failed.err;
}

}  // namespace
}  // namespace qvcamtest
