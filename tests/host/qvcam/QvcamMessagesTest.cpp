// What a person reads after a wrong input: one line in words (no parser
// jargon), the exit code, and nothing made on the disk.
#include <gtest/gtest.h>

#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {
namespace {

// Runs the qvcam program against a simulated camera and checks its exit code, what it writes to
// its output streams and what is left on disk. Each test starts the camera first. Commands go
// through run when the test needs only the result, and through launch and wait when it must act
// while the program is still running. The table test puts its cases to one camera and one output
// folder, so a case that deleted a picture or left a folder would spoil the checks after it.
class QvcamMessagesTest : public QvcamTest {};

TEST_F(QvcamMessagesTest, EachWrongInputGetsItsLineItsCodeAndLeavesNothing) {
    // One minute apart, so the time limits below can fall at their edges: --until 21:38 ends
    // before both pictures, while --since 21:40 still admits the second and it is IMG9* that
    // matches nothing.
    startCamera({noisePicture(1000, "07/12/01 21:39"), noisePicture(2000, "07/12/01 21:40")});
    const std::string out = (dir_ / "out").string();
    // Linux file systems commonly limit one name to 255 bytes, so 300 cannot be created as a
    // folder.
    const std::string longName(300, 'x');
    // The %n becomes IMG00001, so the file name is 8 + 1 + 250 = 259 characters even before .jpg.
    // It lies in a subfolder, so the check on out also covers folders made on the way to a file
    // that cannot be created.
    const std::string deepName = "sub/%n-" + std::string(250, 'y');
    const struct {
        std::vector<std::string> arguments;
        std::string says;  // standard error, but for the summary line
        int exitCode;
    } cases[] = {
        {{"get", "IMG00001", "--all", "-o", out},
         "qvcam: give picture names or --all, not both\nRun 'qvcam help get' for the options.\n",
         2},
        {{"get", "--all", "--name", "a", "--name", "b", "-o", out},
         "qvcam: --name can be given only once\nRun 'qvcam help get' for the options.\n",
         2},
        {{"get", "--all", "--format", "png", "-o", out},
         "qvcam: --format: 'png' is not one of: jpeg bmp\nRun 'qvcam help get' for the "
         "options.\n",
         2},
        {{"get", "--all", "--bogus", "-o", out},
         "qvcam: get has no option --bogus\nRun 'qvcam help get' for the options.\n",
         2},
        {{"info", "extra"},
         "qvcam: info takes no word 'extra'\nRun 'qvcam help info' for the options.\n",
         2},
        {{"unmount", out, "--port", "x"},
         "qvcam: unmount has no option --port\nRun 'qvcam help unmount' for the options.\n",
         2},
        {{"ports", "--simulator"},
         "qvcam: ports has no option --simulator\nRun 'qvcam help ports' for the options.\n",
         2},
        {{"get", "--since", "2001-07-13", "--until", "2001-07-12", "-o", out},
         "qvcam: --since 2001-07-13 is after --until 2001-07-12: no picture can be taken in "
         "between\n",
         2},
        {{"get", "IMG9*", "--since", "2001-07-12 21:40", "-o", out},
         "qvcam: no pictures match IMG9* --since '2001-07-12 21:40' (the camera has 2)\n",
         1},
        {{"list", "--until", "2001-07-12 21:38"},
         "qvcam: no pictures match --until '2001-07-12 21:38' (the camera has 2)\n",
         1},
        {{"get", "1-2", "-o", "-"},
         "qvcam: -o - writes one picture to standard output, and 2 are selected\n",
         2},
        {{"get", "1", "--delete", "-o", "-"},
         "qvcam: -o - writes the camera's JPEG bytes alone; it cannot go with --delete "
         "(standard output is no file on disk)\n",
         2},
        {{"get", "--all", "-o", out + "/" + longName},
         "qvcam: " + out + "/" + longName + ": File name too long\n",
         1},
        {{"get", "1", "--name", deepName, "-o", out},
         "qvcam: IMG00001: " + out + "/sub/IMG00001-" + std::string(250, 'y') +
             ".jpg: cannot create: File name too long\n",
         1},
    };
    for (const auto& c : cases) {
        std::string label;
        // Each word is cut to 40 characters to keep the 300-character name from flooding the
        // trace.
        for (const std::string& word : c.arguments) {
            label += word.substr(0, 40) + " ";
        }
        SCOPED_TRACE(label);
        // The this-> is needed because the new variable run already hides the member function in
        // its own initializer.
        const Outcome run = this->run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(withoutSummary(run.err), c.says);
        EXPECT_FALSE(fs::exists(out)) << "a folder was left behind";
    }
    // Still both pictures, although one of the refused commands asked for --delete.
    EXPECT_EQ(camera().pictureCount(), 2u);

    // Words at the end, where the fixture would add its --port.
    Launch missing = launch({});
    // The option lacks a value only as the very last word, so this list replaces the arguments
    // that launch set up.
    missing.arguments = {"get", "--all", "-o"};
    const Outcome run = runQvcam(missing);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "qvcam: --output needs a value\nRun 'qvcam help get' for the options.\n");
}

TEST_F(QvcamMessagesTest, ACameraGoneBeforeTheFirstFileLeavesNoFolder) {
    startCamera({noisePicture(10000), noisePicture(2000)});
    camera().stallBulkNext(1000, 12000);  // time to pull the plug during the first picture
    const fs::path out = dir_ / "new" / "deeper";
    QvcamProcess get(launch({"get", "--all", "-o", out.string()}));
    // Waiting for the folder proves that it was made. Were the camera silenced earlier, the last
    // check could pass without anything having been cleaned up.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fs::exists(out); }, std::chrono::seconds(30)));
    camera().goSilent();
    const Outcome run = get.wait();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("the camera went away after 0 of 2 pictures"), std::string::npos)
        << run.err;
    // Looks at the upper of the two new folders, so removing only "deeper" is not enough.
    EXPECT_FALSE(fs::exists(dir_ / "new")) << "a folder was left behind";
}

TEST_F(QvcamMessagesTest, OnePictureGoesToStandardOutput) {
    startCamera({noisePicture(1000), noisePicture(2000)});
    const Outcome run = this->run({"get", "IMG00002", "-o", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The index counts from 0, so IMG00002 is pictures_[1]. The whole output is compared, so one
    // stray text line among the JPEG bytes would fail.
    EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), pictures_[1].jpeg);
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{});
}

TEST_F(QvcamMessagesTest, WithJsonTheSummaryLineIsLeftOutUnlessVerbose) {
    startCamera({noisePicture(1000)});
    // The two runs write to different folders, so the file from the first cannot influence the
    // second.
    const Outcome plain = run({"get", "--all", "--json", "-o", (dir_ / "a").string()});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const Outcome verbose = run({"get", "--all", "--json", "-v", "-o", (dir_ / "b").string()});
    EXPECT_NE(summaryOf(verbose.err), "") << verbose.err;
}

}  // namespace
}  // namespace qvcamtest
