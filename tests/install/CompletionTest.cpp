// Bash completion as installed: commands and options read from the
// programs' help, and picture names from the camera the command line would
// open. Completions are asked of a real bash that sourced the installed
// script, the way bash asks when Tab is pressed at the end of a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/install/InstallFixture.h"

namespace installtest {
namespace {

using Words = std::set<std::string>;

class CompletionTest : public InstalledTree {
protected:
    // What Tab offers at the end of line (whose first word names the program).
    static Words complete(const std::string& line, const std::vector<std::string>& settings = {}) {
        const std::string program = line.substr(0, line.find(' '));
        const fs::path script = prefix() / "share/bash-completion/completions" / program;
        const Result result =
            runInstalled({"/bin/bash", "--norc", "--noprofile", "-c",
                          "source \"$1\" && COMP_LINE=$2 && COMP_POINT=${#COMP_LINE} && _$3 && "
                          "printf '%s\\n' \"${COMPREPLY[@]}\"",
                          "bash", script.string(), line, program},
                         settings);
        EXPECT_EQ(result.exitCode, 0) << line << "\n" << result.err;
        const std::vector<std::string> lines = linesOf(result.out);
        return Words(lines.begin(), lines.end());
    }

    static std::string sampleLine(const std::string& rest) {
        std::string line = "qvcam ";
        for (const std::string& word : sampleCamera(prefix() / "bin" / "qvcam")) {
            line += word + " ";
        }
        return line + rest;
    }

    static Words missingFrom(const Words& offered, const std::vector<std::string>& wanted) {
        Words missing;
        for (const std::string& word : wanted) {
            if (offered.count(word) == 0) {
                missing.insert(word);
            }
        }
        return missing;
    }
};

const Words kSamplePictures = {"IMG00001", "IMG00002", "IMG00003", "IMG00004"};

TEST_F(CompletionTest, OffersCommandsOptionsAndChoices) {
    struct Case {
        const char* line;
        Words offered;  // exactly these
    };
    const Case cases[] = {
        {"qvcam g", {"get"}},
        {"qvcam -q l", {"list"}},
        {"qvcam get --f", {"--force", "--format"}},
        {"qvcam get --format ", {"jpeg", "bmp"}},
        {"qvcam get --format b", {"bmp"}},
        {"qvcam get -o out --sk", {"--skip-existing"}},
        {"qvcam list --j", {"--json"}},
        {"qvcam mount --al", {"--allow-delete"}},
        {"qvcam delete -", {}},  // checked below: the command's own options
        {"qvdisk serve --", {"--unix", "--tcp", "--listen-any", "--read-only", "--export-name"}},
        {"qvdisk -q ver", {"verify"}},
        {"qvdisk read 0 8 ", {"-o"}},
        {"qvdisk write 0 ", {"-i"}},
        {"qvdisk serve --tcp ", {}},
    };
    for (const Case& c : cases) {
        if (std::string(c.line) == "qvcam delete -") {
            const Words offered = complete(c.line);
            EXPECT_EQ(offered.count("--yes"), 1u) << c.line;
            EXPECT_EQ(offered.count("--format"), 0u) << c.line << ": another command's option";
            continue;
        }
        EXPECT_EQ(complete(c.line), c.offered) << c.line;
    }
    const Words top = complete("qvcam ");
    EXPECT_EQ(missingFrom(top, {"list", "info", "get", "thumbs", "delete", "mount", "unmount",
                                "--port", "--help"}),
              Words{});
    const Words disk = complete("qvdisk ");
    EXPECT_EQ(missingFrom(disk, {"-d", "-q", "--help", "inquiry", "capacity", "read", "write",
                                 "verify", "serve"}),
              Words{});
}

TEST_F(CompletionTest, OffersEveryOptionTheHelpPrints) {
    const Result help = runInstalled({"qvcam", "--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::vector<std::string> commands = commandsInHelp(help.out);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(missingFrom(complete("qvcam -"), optionsInHelp(help.out)), Words{});
    for (const std::string& command : commands) {
        const Result commandHelp = runInstalled({"qvcam", command, "--help"});
        const std::vector<std::string> options = optionsInHelp(commandHelp.out);
        EXPECT_FALSE(options.empty()) << command;
        EXPECT_EQ(missingFrom(complete("qvcam " + command + " -"), options), Words{}) << command;
    }
    // qvdisk's options come before the command; serve's after it.
    const Result diskHelp = runInstalled({"qvdisk", "--help"});
    Words offered = complete("qvdisk -");
    const Words serve = complete("qvdisk serve -");
    offered.insert(serve.begin(), serve.end());
    EXPECT_EQ(missingFrom(offered, optionsInHelp(diskHelp.out)), Words{});
}

TEST_F(CompletionTest, OffersThePictureNamesOfTheCameraTheLineWouldOpen) {
    // A camera of its own with six pictures, reached by its port name.
    Background camera({{(prefix() / "bin" / "qvcamsim").string(), "--pictures", "6"},
                       userEnvironment(),
                       scratch().string(),
                       std::chrono::seconds(30)});
    const std::string port = camera.firstLine();
    ASSERT_FALSE(port.empty());
    Words six = kSamplePictures;
    six.insert({"IMG00005", "IMG00006"});

    struct Case {
        std::string line;
        Words offered;
    };
    // Typed as a user would: the port name's backslashes quoted.
    const std::string quotedPort = quoted(port);
    std::string doubleQuoted = "\"";
    for (char ch : port) {
        doubleQuoted += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    }
    doubleQuoted += "\"";
    const std::vector<Case> cases = {
        {sampleLine("get "), kSamplePictures},
        {sampleLine("delete -y IMG0000"), kSamplePictures},
        {"qvcam --port " + quotedPort + " get ", six},
        {"qvcam get --port " + doubleQuoted + " IMG00001 IMG0000", six},
        {"qvcam --port=" + quotedPort + " thumbs -o out IMG", six},
        {"qvcam -q --port " + quotedPort + " get --name %n IMG00005", {"IMG00005"}},
        {"qvcam --port " + quotedPort + " get --format bmp -o out ", six},
        {"qvcam --port qvsim-nobody get ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complete(c.line), c.offered) << c.line;
    }
}

// The descriptors file of a USB camera as sysfs shows it: device,
// configuration 1, one interface with bulk-in, bulk-out and interrupt-in.
std::string cameraDescriptors() {
    std::string bytes(18, '\0');
    bytes[0] = 18;
    bytes[1] = 1;
    bytes += std::string{9, 2, 0, 0, 1, 1, 0, static_cast<char>(0x80), 50};
    bytes += std::string{9, 4, 0, 0, 3, 6, 1, 1, 0};
    for (const auto& [address, attributes] : {std::pair{0x81, 2}, {0x02, 2}, {0x83, 3}}) {
        bytes +=
            std::string{7, 5, static_cast<char>(address), static_cast<char>(attributes), 64, 0, 0};
    }
    return bytes;
}

TEST_F(CompletionTest, OffersThePortsQvcamFinds) {
    // A bus folder with one simulator and a sysfs tree with one USB camera.
    const fs::path dir = scratch() / "ports";
    const fs::path device = dir / "sys/bus/usb/devices/3-1";
    fs::create_directories(dir / "bus");
    fs::create_directories(device);
    for (const auto& [file, text] :
         std::vector<std::pair<const char*, std::string>>{{"busnum", "3\n"},
                                                          {"devnum", "7\n"},
                                                          {"idVendor", "04b0\n"},
                                                          {"idProduct", "0a1f\n"},
                                                          {"manufacturer", "Acme\n"},
                                                          {"product", "Zoom 3\n"},
                                                          {"descriptors", cameraDescriptors()}}) {
        std::ofstream(device / file, std::ios::binary) << text;
    }
    const std::vector<std::string> settings = {"QV_USBSCAN_DIR=" + (dir / "bus").string(),
                                               "QV_SYSFS_ROOT=" + (dir / "sys").string()};
    std::vector<std::string> environment = userEnvironment();
    std::erase_if(environment,
                  [](const std::string& entry) { return entry.rfind("QV_USBSCAN_DIR=", 0) == 0; });
    environment.push_back(settings[0]);
    Background camera({{(prefix() / "bin" / "qvcamsim").string(), "--port", "holiday"},
                       environment,
                       scratch().string(),
                       std::chrono::seconds(30)});
    ASSERT_FALSE(camera.firstLine().empty());

    struct Case {
        const char* line;
        Words offered;
    };
    // bash has already split the word at ':' and '=' (COMP_WORDBREAKS): a
    // reply holds only what comes after the last of them.
    const Case cases[] = {
        {"qvcam --port ", {"holiday", "usb:3:7"}},
        {"qvcam get --port h", {"holiday"}},
        {"qvcam --port usb", {"usb:3:7"}},
        {"qvcam list --port usb:3:", {"7"}},
        {"qvcam --port=", {"holiday", "usb:3:7"}},
        {"qvcam --port=usb:", {"3:7"}},
        {"qvcam --port nothing", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complete(c.line, settings), c.offered) << c.line;
    }
}

TEST_F(CompletionTest, GivesUpQuietlyOnACameraThatDoesNotAnswer) {
    // A simulator that has stopped answering: the names come from nowhere,
    // within the completion's short bound, and nothing is printed.
    Background camera({{(prefix() / "bin" / "qvcamsim").string(), "--silent-after", "0"},
                       userEnvironment(),
                       scratch().string(),
                       std::chrono::seconds(30)});
    const std::string port = camera.firstLine();
    ASSERT_FALSE(port.empty());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(complete("qvcam --port " + port + " get "), Words{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace installtest
