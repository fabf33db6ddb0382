// qvcam as a person or a script runs it: help, usage errors, the picture
// list and the camera information in both forms, and the failures that must
// end with one clear line and their exit code.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

using nlohmann::ordered_json;

// Starts qvcam as a separate process for each command line and judges it by its exit code and by
// what it wrote to standard output and standard error. Tests that need a camera of their own call
// startCamera first; the rest pass complete command lines to runQvcam. The picture list and the
// camera information are checked both as text and as JSON parsed in document order. lineCount
// counts newline characters, so an unfinished last line does not count.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class QvcamProgramTest : public QvcamTest {};

TEST_F(QvcamProgramTest, HelpExplainsEveryCommandAndOption) {
    const Outcome main = runQvcam({"--help"});
    EXPECT_EQ(main.exitCode, 0);
    for (const char* word : {"list", "info", "get", "thumbs", "delete", "--port", "--quiet",
                             "Exit codes", "3 some pictures failed"}) {
        EXPECT_NE(main.out.find(word), std::string::npos) << word << "\n" << main.out;
    }
    const struct {
        const char* command;
        std::vector<const char*> options;
    } commands[] = {
        {"list", {"--json", "--port"}},
        {"info", {"--json", "--port"}},
        {"get",
         {"NAME", "--all", "--output", "--format", "--skip-existing", "--name", "%Y", "--quiet",
          "--port"}},
        {"thumbs", {"NAME", "--all", "--output", "index.html"}},
        {"delete", {"NAME", "--all", "--yes", "protected"}},
    };
    for (const auto& c : commands) {
        const Outcome help = runQvcam({c.command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << c.command;
        EXPECT_EQ(help.err, "");
        for (const char* option : c.options) {
            EXPECT_NE(help.out.find(option), std::string::npos) << c.command << " " << option;
        }
    }
}

// Adds a port where no camera answers to the command lines. If qvcam accepted a wrong one, the run
// would go on to that port and end with code 1 and "no camera answers at", so both the code and
// the text checked below would show it.
TEST_F(QvcamProgramTest, UsageErrorsEndWithOneLineAndCodeTwoBeforeAnyCameraIsReached) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"list", "--bogus"},
        {"get"},                       // neither names nor --all
        {"get", "--all", "IMG00001"},  // both
        {"get", "--all", "--format", "png"},
        {"get", "--all", "--name", "%n-%q"},
        {"get", "--all", "--name", "/abs/%n"},
        {"lsit"},  // no such command
        {"help", "lsit"},
        {"list", "--port", ""},   // an empty port is no camera, not the simulator
        {"list", "--simulator"},  // and --port: two cameras
        {"delete"},
        {"list", "--port", "usb:1"},
        {"list", "--port", "usb:300:1"},
    };
    for (const auto& arguments : cases) {
        Launch launch;
        launch.arguments = arguments;
        launch.arguments.push_back("--port");
        launch.arguments.push_back("qvnobody-1");  // never reached
        // Cases with a --port of their own drop the two strings just added: {"list", "--port",
        // "usb:1"} grew to five and is cut back to three. The size is tested first because {} and
        // {"get"} have no second argument. {"list", "--simulator"} keeps the added port, which
        // makes its two cameras.
        if (arguments.size() >= 2 && arguments[1] == "--port") {
            launch.arguments.resize(arguments.size());
        }
        const Outcome run = runQvcam(launch);
        std::string shown;
        for (const auto& a : arguments) {
            shown += a + " ";
        }
        EXPECT_EQ(run.exitCode, 2) << shown << run.err;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(run.err.rfind("qvcam: ", 0), 0u) << shown << run.err;
        EXPECT_LE(lineCount(run.err), 2u) << shown << run.err;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(run.err.find("camera answers"), std::string::npos) << shown << run.err;
    }
    const Outcome pattern = runQvcam({"get", "--all", "--name", "%Y-%q"});
    EXPECT_NE(pattern.err.find("unknown field '%q'"), std::string::npos) << pattern.err;
}

TEST_F(QvcamProgramTest, ListShowsEveryPictureAsTheDriverDescribesIt) {
    // 119999 and 120000 bytes lie on either side of the size where the expected dimensions change:
    // the first is listed as 640x480, the second as 960x1280.
    std::vector<qvsim::Picture> pictures = {samples()[0], samples()[1],
                                            noisePicture(119999, "12/31/99 23:59"),
                                            noisePicture(120000, "01/02/03 04:05")};
    startCamera(pictures);
    const Outcome table = run({"list"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.err, "");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // The driver estimates dimensions from the size on the camera.
        const bool large = pictures[i].jpeg.size() >= 120000;
        // Index 10 follows the ten characters of YYYY-MM-DD: the table has a space there, while
        // the JSON below keeps the date as isoDate gives it.
        std::string date = isoDate(pictures[i].date);
        date[10] = ' ';
        // The size is right-aligned in ten columns, so 119999 gets four spaces in front, and both
        // dimension texts are padded to eleven characters. The padding is an unsigned subtraction,
        // so sizes here must have at most ten digits.
        const std::string row =
            itemName(i + 1) + "  " +
            std::string(10 - std::to_string(pictures[i].jpeg.size()).size(), ' ') +
            std::to_string(pictures[i].jpeg.size()) + "  " +
            (large ? "960x1280   " : "640x480    ") + "  " + date + "  jpeg\n";
        EXPECT_NE(table.out.find(row), std::string::npos) << row << "\n" << table.out;
        total += pictures[i].jpeg.size();
    }
    EXPECT_NE(table.out.find("4 pictures, " + std::to_string(total) + " bytes\n"),
              std::string::npos)
        << table.out;

    const Outcome json = run({"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const ordered_json parsed = ordered_json::parse(json.out);
    // A mismatch has to stop the test here: parsed is const, and indexing a const array past its
    // end is undefined.
    ASSERT_EQ(parsed["pictures"].size(), pictures.size()) << json.out;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const bool large = pictures[i].jpeg.size() >= 120000;
        const ordered_json expected = {
            {"name", itemName(i + 1)},           {"size", pictures[i].jpeg.size()},
            {"width", large ? 960 : 640},        {"height", large ? 1280 : 480},
            {"date", isoDate(pictures[i].date)}, {"format", "jpeg"}};
        EXPECT_EQ(parsed["pictures"][i], expected) << i;  // members in this order too
        // Comparing the text as well tells apart numbers that compare equal but print differently,
        // such as 640 and 640.0.
        EXPECT_EQ(parsed["pictures"][i].dump(), expected.dump());
    }
    // Stable: a second run prints the same bytes.
    EXPECT_EQ(run({"list", "--json"}).out, json.out);
    EXPECT_EQ(camera().violations(), 0u);
}

TEST_F(QvcamProgramTest, ListOfAnEmptyCameraAndOfTheBuiltInSimulator) {
    startCamera({});
    const Outcome empty = run({"list", "--json"});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(ordered_json::parse(empty.out), ordered_json::parse(R"({"pictures": []})"));

    // --simulator: the embedded simulator and its sample pictures.
    Launch embedded;
    // A --port next to --simulator would be refused as two cameras, so runQvcam gets these
    // arguments as they are. The camera started above has no pictures, so the samples cannot come
    // from it.
    embedded.arguments = {"list", "--json", "--simulator"};
    const Outcome own = runQvcam(embedded);
    ASSERT_EQ(own.exitCode, 0) << own.err;
    const ordered_json parsed = ordered_json::parse(own.out);
    ASSERT_EQ(parsed["pictures"].size(), samples().size());
    for (std::size_t i = 0; i < samples().size(); ++i) {
        EXPECT_EQ(parsed["pictures"][i]["size"], samples()[i].jpeg.size());
    }
}

TEST_F(QvcamProgramTest, InfoTellsFirmwareCountsAndCapabilities) {
    startCamera({samples()[0], samples()[2]});
    const Outcome text = run({"info"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Pictures taken:      2\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Camera:              camera simulator\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Firmware version:    (not reported)\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Device connected"), std::string::npos) << text.out;

    const Outcome json = run({"info", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const ordered_json info = ordered_json::parse(json.out);
    // items() walks an ordered_json in document order, so comparing the whole vector checks the
    // order of the members and that there are no others.
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"camera", "firmware", "pictures_taken",
                                              "pictures_remaining", "capabilities"}));
    EXPECT_EQ(info["camera"], "camera simulator");
    EXPECT_TRUE(info["firmware"].is_null()) << json.out;  // the simulator reports none
    EXPECT_EQ(info["pictures_taken"], 2);
    EXPECT_TRUE(info["pictures_remaining"].is_null());  // the camera does not say
    // flag_names spells out the bits of flags: 1 is notification alone, 3 is notification and
    // action (1 + 2), 0 gives an empty list. Comparing whole arrays also fixes the order of the
    // capabilities and rules out extra ones.
    const ordered_json expected = ordered_json::parse(R"([
      {"kind": "event", "name": "Device connected", "description": "Device connected",
       "guid": "{A28BBADE-64B6-11D2-A231-00C04FA31809}", "flags": 3,
       "flag_names": ["notification", "action"]},
      {"kind": "event", "name": "Device disconnected", "description": "Device disconnected",
       "guid": "{143E4E83-6497-11D2-A231-00C04FA31809}", "flags": 1,
       "flag_names": ["notification"]},
      {"kind": "command", "name": "Synchronize", "description": "Synchronize",
       "guid": "{9B26B7B2-ACAD-11D2-A093-00C04F72DC3C}", "flags": 0, "flag_names": []}])");
    EXPECT_EQ(info["capabilities"], expected);
}

TEST_F(QvcamProgramTest, BadInputEndsWithOneClearLineWithinSeconds) {
    startCamera({samples()[0], samples()[2]});
    // The temporary stream is destroyed at the end of this statement, which closes the file and
    // writes its text out before the first run starts.
    std::ofstream(dir_ / "plain") << "a file, not a folder";
    // The cases with port set to false name a port of their own. usb:250:250 is accepted as a port
    // and fails with 1, while usb:1 and usb:300:1 are usage errors with 2.
    const struct {
        std::vector<std::string> arguments;
        bool port;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"get", "IMG00009", "-o", (dir_ / "out").string()},
         true,
         1,
         "no picture named 'IMG00009'"},
        {{"get", "--all", "-o", (dir_ / "plain" / "sub").string()}, true, 1, "not a folder"},
        {{"thumbs", "--all", "-o", (dir_ / "plain").string()}, true, 1, "not a folder"},
        {{"list", "--port", "qvnobody-77"}, false, 1, "no camera answers at \\\\.\\qvnobody-77"},
        {{"info", "--port", "usb:250:250"}, false, 1, "usb-250-250"},
    };
    for (const auto& c : cases) {
        Launch l = c.port ? launch(c.arguments) : Launch{};
        if (!c.port) {
            l.arguments = c.arguments;
        }
        const Outcome run = runQvcam(l);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0] << " " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("qvcam: ", 0), 0u) << run.err;
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_LT(run.elapsed, std::chrono::seconds(15));
    }
    // Nothing was left behind by the failures: the output folder is made
    // only when a file goes in.
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"plain"}));

    // A camera that takes requests but never answers.
    camera().goSilent();
    // qvcam has to give up by itself: a run killed at its time limit would show exit code -1, not
    // 1.
    const Outcome silent = run({"list"});
    EXPECT_EQ(silent.exitCode, 1) << silent.err;
    EXPECT_EQ(lineCount(silent.err), 1u) << silent.err;
    EXPECT_LT(silent.elapsed, std::chrono::seconds(20));
}

}  // namespace
}  // namespace qvcamtest
