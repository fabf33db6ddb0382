// qvcam's batch commands for everyday use: choosing pictures by position,
// pattern and date; file names with a counter and the extension; a summary
// and a JSON document of per-picture results; get --new after the camera
// renumbered its pictures; get --delete that deletes only what is safe on
// disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

using nlohmann::json;

// Six pictures of distinct sizes over three days; picture 6 has no date.
std::vector<qvsim::Picture> sixPictures() {
    // The sizes differ so that tests can tell pictures apart after the camera has renumbered them.
    // Dates are month/day/year, and pictures 4 and 5 lie one minute apart on either side of
    // midnight, which tests where a day ends.
    std::vector<qvsim::Picture> pictures = {
        noisePicture(1001, "07/12/01 21:39"), noisePicture(1002, "07/12/01 21:40"),
        noisePicture(1003, "07/13/01 08:00"), noisePicture(1004, "07/13/01 23:59"),
        noisePicture(1005, "07/14/01 00:00"), noisePicture(1006, "")};
    return pictures;
}

// The shape get, thumbs and delete --json document: every member there with
// its type, no other member, and totals that add up.
void checkResultShape(const json& doc, const std::string& command) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(doc.is_object());
    // The count rules out extra members, while at() throws for a missing one; together they pin
    // the exact set of names. The entries and the totals below are checked the same way.
    EXPECT_EQ(doc.size(), 3u) << doc.dump();
    EXPECT_EQ(doc.at("command"), command);
    ASSERT_TRUE(doc.at("pictures").is_array());
    std::map<std::string, int> counted;
    std::uint64_t bytes = 0;
    for (const json& entry : doc.at("pictures")) {
        ASSERT_TRUE(entry.is_object());
        EXPECT_EQ(entry.size(), 5u) << entry.dump();
        EXPECT_TRUE(entry.at("name").is_string());
        EXPECT_TRUE(entry.at("file").is_string() || entry.at("file").is_null());
        EXPECT_TRUE(entry.at("bytes").is_number_unsigned());
        EXPECT_TRUE(entry.at("message").is_string());
        const std::string outcome = entry.at("outcome");
        EXPECT_TRUE(outcome == "done" || outcome == "skipped" || outcome == "failed" ||
                    outcome == "kept")
            << outcome;
        // Tallied here from the entries, so that the totals are compared with the list and not
        // just with themselves.
        ++counted[outcome];
        bytes += entry.at("bytes").get<std::uint64_t>();
    }
    const json& totals = doc.at("totals");
    EXPECT_EQ(totals.size(), 6u) << totals.dump();
    for (const char* key : {"done", "skipped", "failed", "kept"}) {
        // For an outcome no entry had, counted[key] creates a 0, so the totals must still carry
        // that key with the value 0.
        EXPECT_EQ(totals.at(key).get<int>(), counted[key]) << key;
    }
    EXPECT_EQ(totals.at("bytes").get<std::uint64_t>(), bytes);
    EXPECT_TRUE(totals.at("seconds").is_number());
    EXPECT_GE(totals.at("seconds").get<double>(), 0.0);
}

// The names with this outcome, in the document's order.
std::vector<std::string> namesWith(const json& doc, const std::string& outcome) {
    std::vector<std::string> names;
    for (const json& entry : doc.at("pictures")) {
        // Entries keep their order, so callers can check the order in which a run took its
        // pictures as well as which ones.
        if (entry.at("outcome") == outcome) {
            names.push_back(entry.at("name"));
        }
    }
    return names;
}

class QvcamBatchTest : public QvcamTest {};

// One command line and what it must lead to. An empty chosen list stands for a run that matched
// nothing: then says is also the source of the expected error text in the JSON document.
struct SelectionCase {
    std::vector<std::string> asked;
    std::vector<std::string> chosen;  // in the run's order
    int exitCode;
    const char* says;  // on standard error besides the summary
};

// One camera serves all the rows, since get without --delete leaves its pictures in place. A bare
// date covers its whole day at both ends: --until 2001-07-13 still takes IMG00004 from 23:59, and
// --since 2001-07-13 starts with IMG00003. Limits with a time are inclusive too, as the 21:40 to
// 23:59 row shows.
TEST_F(QvcamBatchTest, SelectionsByPositionPatternAndDate) {
    startCamera(sixPictures());
    // Pictures come in the order asked, so 5 then 1 stays that way, and one named twice is taken
    // once: the pattern already covers 1-2. Patterns ignore case and may include the extension.
    // The note about IMG00006 appears only when the undated picture was otherwise selected, so 1-3
    // with --since stays silent. A position beyond the camera's six gives code 3 if other pictures
    // were found; no match at all gives 1.
    const SelectionCase cases[] = {
        {{"3"}, {"IMG00003"}, 0, ""},
        {{"2-4,6"}, {"IMG00002", "IMG00003", "IMG00004", "IMG00006"}, 0, ""},
        {{"5", "1"}, {"IMG00005", "IMG00001"}, 0, ""},
        {{"img0000[12]*"}, {"IMG00001", "IMG00002"}, 0, ""},
        {{"IMG0000?.JPG", "1-2"},
         {"IMG00001", "IMG00002", "IMG00003", "IMG00004", "IMG00005", "IMG00006"},
         0,
         ""},
        {{"--since", "2001-07-13"},
         {"IMG00003", "IMG00004", "IMG00005"},
         0,
         "qvcam: IMG00006: no capture date, so --since and --until leave it out\n"},
        {{"--until", "2001-07-13"},
         {"IMG00001", "IMG00002", "IMG00003", "IMG00004"},
         0,
         "qvcam: IMG00006: no capture date, so --since and --until leave it out\n"},
        {{"--since", "2001-07-12 21:40", "--until", "2001-07-13 23:59"},
         {"IMG00002", "IMG00003", "IMG00004"},
         0,
         "qvcam: IMG00006: no capture date, so --since and --until leave it out\n"},
        {{"1-3", "--since", "2001-07-12T21:40:00"}, {"IMG00002", "IMG00003"}, 0, ""},
        {{"IMG00004", "--until", "2001-07-13 08:00:00"},
         {},
         1,
         "qvcam: no pictures match IMG00004 --until '2001-07-13 08:00:00' (the camera has 6)\n"},
        {{"IMG9*"}, {}, 1, "qvcam: no pictures match IMG9* (the camera has 6)\n"},
        {{"2", "9"}, {"IMG00002"}, 3, "qvcam: no picture 9 on the camera: it has 6\n"},
        {{"5-8"}, {"IMG00005", "IMG00006"}, 3, "qvcam: no picture 5-8 on the camera: it has 6\n"},
    };
    for (const SelectionCase& c : cases) {
        std::string what;
        for (const std::string& part : c.asked) {
            what += part + " ";
        }
        SCOPED_TRACE(what);
        const fs::path out = dir_ / "out";
        // Files from the previous row would otherwise meet this row's files under the same names,
        // and would hide whether an empty selection creates the folder.
        fs::remove_all(out);
        std::vector<std::string> arguments = {"get", "--json", "-o", out.string()};
        arguments.insert(arguments.end(), c.asked.begin(), c.asked.end());
        const Outcome run = this->run(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // The whole remaining text is compared, so an unexpected extra message fails the row as
        // well.
        EXPECT_EQ(withoutSummary(run.err), c.says);
        if (c.chosen.empty()) {
            // The document still comes, with the reason.
            const json doc = json::parse(run.out);
            EXPECT_EQ(doc["pictures"].size(), 0u);
            const std::string says = c.says;
            // Cuts the 7 characters of "qvcam: " from the front and the newline from the end,
            // hence size - 8: the JSON error is the same sentence without the decoration.
            EXPECT_EQ(doc["error"], says.substr(7, says.size() - 8));
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        const json doc = json::parse(run.out);
        checkResultShape(doc, "get");
        EXPECT_EQ(namesWith(doc, "done"), c.chosen);
        for (const std::string& name : c.chosen) {
            // The name gives the index: IMG00003 becomes "00003", then 3, then pictures_[2].
            // Comparing the bytes proves that the right picture is behind each name.
            EXPECT_EQ(readFile(out / (name + ".jpg")),
                      pictures_[std::stoul(name.substr(3)) - 1].jpeg);
        }
    }
}

// Each bad selection goes to all three commands, which must reject it with the same words and
// before anything is created or deleted.
TEST_F(QvcamBatchTest, MalformedSelectionsAreUsageErrorsBeforeTheCamera) {
    startCamera(sixPictures());
    // The rows cover position zero, a reversed range, a month, a day and an hour out of range, and
    // a date in another notation. February 30 shows that the day is checked against its month.
    const struct {
        std::vector<std::string> asked;
        const char* says;
    } cases[] = {
        {{"0"}, "'0': positions count from 1, low to high"},
        {{"4-2"}, "'4-2': positions count from 1, low to high"},
        {{"--since", "2001-13-01"}, "--since: '2001-13-01' is not a date"},
        {{"--until", "2001-02-30"}, "--until: '2001-02-30' is not a date"},
        {{"--until", "2001-07-12 25:00"}, "--until: '2001-07-12 25:00' is not a date"},
        {{"--since", "12/07/2001"}, "--since: '12/07/2001' is not a date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        for (const char* command : {"get", "thumbs", "delete"}) {
            std::vector<std::string> arguments = {command, "-o", (dir_ / "new").string()};
            if (std::string(command) == "delete") {
                // Replaces the list, so delete gets no output folder and the selection is the only
                // thing wrong with its command line.
                arguments = {command};
            }
            arguments.insert(arguments.end(), c.asked.begin(), c.asked.end());
            const Outcome run = this->run(arguments);
            EXPECT_EQ(run.exitCode, 2) << command << ": " << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(dir_ / "new"));
        }
    }
    // Six of the runs above were deletes; a full camera shows that none of them went ahead with
    // part of its selection.
    EXPECT_EQ(camera().pictureCount(), 6u);
}

TEST_F(QvcamBatchTest, ThumbsAndDeleteTakeTheSameSelections) {
    startCamera(sixPictures());
    const Outcome thumbs = run({"thumbs", "-o", (dir_ / "t").string(), "2-3", "--json"});
    EXPECT_EQ(thumbs.exitCode, 0) << thumbs.err;
    const json sheet = json::parse(thumbs.out);
    checkResultShape(sheet, "thumbs");
    EXPECT_EQ(namesWith(sheet, "done"), (std::vector<std::string>{"IMG00002", "IMG00003"}));
    // The list is exact: a third thumbnail or a leftover file would fail here. The index page
    // belongs to every sheet but is not an entry in the JSON list.
    EXPECT_EQ(namesIn(dir_ / "t"),
              (std::vector<std::string>{"IMG00002.png", "IMG00003.png", "index.html"}));

    const Outcome removed = run({"delete", "--since", "2001-07-13", "--json"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    const json doc = json::parse(removed.out);
    checkResultShape(doc, "delete");
    // The highest position goes first. Deleting a picture moves the later ones down, so working
    // from the end keeps the positions still to be deleted valid.
    EXPECT_EQ(namesWith(doc, "done"),
              (std::vector<std::string>{"IMG00005", "IMG00004", "IMG00003"}));
    std::vector<std::size_t> left;
    for (const qvsim::Picture& picture : camera().pictures()) {
        left.push_back(picture.jpeg.size());
    }
    // Names have shifted by now, so sizes identify the survivors. The undated picture, 1006, must
    // be among them: a date limit never selects it for deletion.
    EXPECT_EQ(left, (std::vector<std::size_t>{1001, 1002, 1006}));
}

TEST_F(QvcamBatchTest, NameFieldsCounterExtensionAndShortYear) {
    // The third date has a different month, day and year, 01/02/03, so %y%m%d must give 030102;
    // swapped fields would show.
    startCamera({noisePicture(1001, "07/12/01 21:39"), noisePicture(1002, "07/12/01 21:40"),
                 noisePicture(1003, "01/02/03 04:05")});
    // The counter starts at 1 and follows the order of the run, not the camera: asked for 3 then
    // 1, picture 3 gets 1_ and picture 1 gets 2_. A digit as in %4c pads with zeros. The extension
    // is added when the pattern has no %e and is not doubled when it has.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> files;
    } cases[] = {
        {{"--name", "%c"}, {"1.jpg", "2.jpg", "3.jpg"}},
        {{"--name", "%4c-%n"}, {"0001-IMG00001.jpg", "0002-IMG00002.jpg", "0003-IMG00003.jpg"}},
        {{"--name", "%y%m%d-%2c.%e"}, {"010712-01.jpg", "010712-02.jpg", "030102-03.jpg"}},
        {{"--name", "%n.%e", "3", "1"}, {"IMG00001.jpg", "IMG00003.jpg"}},
        {{"--name", "%c_%n", "3", "1"}, {"1_IMG00003.jpg", "2_IMG00001.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const fs::path out = dir_ / "out";
        fs::remove_all(out);
        std::vector<std::string> arguments = {"get", "-q", "-o", out.string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // A row with just --name and its pattern selects nothing, so it takes all the pictures;
        // longer rows bring their own positions.
        if (c.arguments.size() == 2) {
            arguments.push_back("--all");
        }
        const Outcome run = this->run(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> files;
        for (const std::string& name : namesIn(out)) {
            // Hidden names are left out, so that only finished pictures are compared.
            if (name[0] != '.') {
                files.push_back(name);
            }
        }
        EXPECT_EQ(files, c.files);
    }
}

TEST_F(QvcamBatchTest, AClashNamesAFieldThatSeparatesThePictures) {
    // Pictures 1 and 2 differ by one minute, while 2 and 3 share theirs, so %M can separate the
    // first pair but not the second.
    startCamera({noisePicture(1001, "07/12/01 21:39"), noisePicture(1002, "07/12/01 21:40"),
                 noisePicture(1003, "07/12/01 21:40")});
    // The advice depends on the pictures that clash. For 2 and 3 the pattern already holds %M and
    // still gives one name, so only %n or %c is offered; for the other pairs %M comes first.
    const struct {
        std::vector<std::string> asked;
        const char* pattern;
        const char* says;
    } cases[] = {
        {{"1", "2"}, "%Y%m%d-%H", "add %M (their minutes differ), or %n or %c"},
        {{"1", "2"}, "%y-%d", "add %M (their minutes differ), or %n or %c"},
        {{"2", "3"}, "%Y%m%d%H%M", "add %n or %c"},
        {{"1", "3"}, "shot", "add %M (their minutes differ), or %n or %c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> arguments = {"get", "-o", (dir_ / "new").string(), "--name",
                                              c.pattern};
        arguments.insert(arguments.end(), c.asked.begin(), c.asked.end());
        const Outcome run = this->run(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // A usage error found once the camera is read leaves no folder.
        EXPECT_FALSE(fs::exists(dir_ / "new"));
    }
}

// The runs build on each other in one folder: the first saves pictures 1 and 3, and the later ones
// meet those files again. Picture 2 is blocked in all three.
TEST_F(QvcamBatchTest, SummaryAndQuietRuns) {
    startCamera({noisePicture(1001), noisePicture(1002), noisePicture(1003)});
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // The size equals picture 2's and only the bytes differ, so a comparison by size alone would
    // wrongly take the file for the picture.
    writeFile(out / "IMG00002.jpg", Bytes(1002, 0x11));  // holds something else

    // A name the user's pattern gives that another file holds fails that picture.
    const Outcome run = this->run({"get", "--all", "--name", "%n", "-o", out.string()});
    EXPECT_EQ(run.exitCode, 3);
    const std::string problems = withoutSummary(run.err);
    const std::string summary = summaryOf(run.err);
    EXPECT_EQ(problems, "qvcam: IMG00002: " + (out / "IMG00002.jpg").string() +
                            " exists and holds another picture; it is kept: add %H%M (the time "
                            "taken) to --name\n");
    // Cut before the duration, which varies. The 2004 bytes are 1001 + 1003; the failed picture
    // adds nothing.
    EXPECT_EQ(summary.substr(0, summary.find(" in ")),
              "get: 2 done, 0 skipped, 1 failed, 2004 bytes");
    EXPECT_EQ(run.out, "IMG00001 -> " + (out / "IMG00001.jpg").string() + "\nIMG00003 -> " +
                           (out / "IMG00003.jpg").string() + "\n");

    // -q: the failures alone.
    const Outcome quiet = this->run({"get", "--all", "-q", "--name", "%n", "-o", out.string()});
    EXPECT_EQ(quiet.exitCode, 3);
    EXPECT_EQ(quiet.out, "");
    // Full equality with the earlier problem text also shows that -q drops the summary line.
    EXPECT_EQ(quiet.err, problems);

    // --json: one document on standard output, the problems still on standard error.
    const Outcome doc =
        this->run({"get", "--all", "--json", "--skip-existing", "--name=%n", "-o", out.string()});
    EXPECT_EQ(doc.exitCode, 3);
    const json parsed = json::parse(doc.out);
    checkResultShape(parsed, "get");
    EXPECT_EQ(namesWith(parsed, "skipped"), (std::vector<std::string>{"IMG00001", "IMG00003"}));
    // --skip-existing does not turn the clash into a skip: a file counts as the picture's own only
    // when it holds its bytes.
    EXPECT_EQ(namesWith(parsed, "failed"), (std::vector<std::string>{"IMG00002"}));
    // Index 1 is picture 2. Even a failed entry names the file that stood in its way.
    EXPECT_EQ(parsed["pictures"][1]["file"], (out / "IMG00002.jpg").string());
    EXPECT_EQ(withoutSummary(doc.err), problems);

    const Outcome removed = this->run({"delete", "2"});
    EXPECT_EQ(removed.exitCode, 0);
    // Forty characters reach just into the word "bytes", past all the counts and short of the
    // duration.
    EXPECT_EQ(summaryOf(removed.err).substr(0, 40),
              std::string("delete: 1 done, 0 skipped, 0 failed, 0 bytes in").substr(0, 40));
}

// An empty camera is a success for --all and --new, with the message on standard output and no
// folder made. A date limit is a question that found no answer, so the last run fails with code 1
// on standard error.
TEST_F(QvcamBatchTest, AnEmptyCameraHasNoPictures) {
    startCamera({});
    const Outcome run = this->run({"get", "--all", "-o", (dir_ / "new").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "no pictures on the camera\n");
    EXPECT_FALSE(fs::exists(dir_ / "new"));
    const Outcome fresh = this->run({"get", "--new", "-o", (dir_ / "new").string()});
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_EQ(fresh.out, "no pictures on the camera\n");
    const Outcome removed = this->run({"delete", "--all"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "no pictures on the camera\n");
    EXPECT_EQ(removed.err, "");
    const Outcome since = this->run({"get", "--since", "2001-01-01"});
    EXPECT_EQ(since.exitCode, 1);
    EXPECT_EQ(since.err, "qvcam: no pictures match --since 2001-01-01 (the camera has 0)\n");
}

// The picture a file must hold, by its size (every picture's size differs).
const qvsim::Picture& bySize(const std::vector<qvsim::Picture>& pictures, std::size_t size) {
    for (const qvsim::Picture& picture : pictures) {
        if (picture.jpeg.size() == size) {
            return picture;
        }
    }
    // A file of unexpected size, such as a truncated one, ends the test here instead of being
    // compared with the wrong picture.
    throw std::runtime_error("no picture of that size");
}

TEST_F(QvcamBatchTest, NewPicturesOnlyAlsoAfterTheCameraRenumbered) {
    std::vector<qvsim::Picture> pictures;
    for (int i = 0; i < 5; ++i) {
        // Gives sizes 2000 to 2004 and dates July 10 to 14, so with the %y%m%d pattern each
        // picture has a file name that does not depend on its position.
        pictures.push_back(noisePicture(2000 + static_cast<std::size_t>(i),
                                        "07/1" + std::to_string(i) + "/01 10:00"));
    }
    startCamera(pictures);
    const fs::path out = dir_ / "out";
    const std::vector<std::string> naming = {"-o", out.string(), "--name", "%y%m%d"};
    std::vector<std::string> first = {"get", "1-3"};
    first.insert(first.end(), naming.begin(), naming.end());
    ASSERT_EQ(run(first).exitCode, 0);

    // Another process deletes the first picture: the others move down.
    ASSERT_EQ(run({"delete", "IMG00001"}).exitCode, 0);
    ASSERT_EQ(camera().pictureCount(), 4u);

    std::vector<std::string> fresh = {"get", "--new", "--json"};
    fresh.insert(fresh.end(), naming.begin(), naming.end());
    const Outcome second = run(fresh);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const json doc = json::parse(second.out);
    checkResultShape(doc, "get");
    // After the delete, the former pictures 4 and 5 are called IMG00003 and IMG00004. A record
    // kept by name would take IMG00003 for one already fetched in the first run and miss it.
    EXPECT_EQ(namesWith(doc, "done"), (std::vector<std::string>{"IMG00003", "IMG00004"}));
    EXPECT_EQ(readFile(out / "010713.jpg"), pictures[3].jpeg);
    EXPECT_EQ(readFile(out / "010714.jpg"), pictures[4].jpeg);
    for (const char* file : {"010710.jpg", "010711.jpg", "010712.jpg"}) {
        // The size finds the picture and the bytes must then agree, so the second run has not
        // damaged the files of the first.
        EXPECT_EQ(readFile(out / file), bySize(pictures, readFile(out / file).size()).jpeg);
    }

    // Nothing twice: a third run finds nothing new, also after a file is moved away.
    fs::rename(out / "010711.jpg", dir_ / "moved.jpg");
    const Outcome third = run(fresh);
    EXPECT_EQ(third.exitCode, 0) << third.err;
    EXPECT_TRUE(namesWith(json::parse(third.out), "done").empty());
    // What counts as new does not depend on the file still being in the folder: moving it away
    // must not bring the picture back.
    EXPECT_FALSE(fs::exists(out / "010711.jpg"));
}

// Two of the five pictures meet an obstacle, one at the delete and one at the file, and the other
// three must still be moved completely.
TEST_F(QvcamBatchTest, MoveDeletesOnlyPicturesSafeOnDisk) {
    std::vector<qvsim::Picture> pictures = {noisePicture(3001), noisePicture(3002),
                                            noisePicture(3003), noisePicture(3004),
                                            noisePicture(3005)};
    pictures[1].writeProtected = true;  // its delete fails
    startCamera(pictures);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // Same size as picture 4 but other bytes, so the picture is not on disk and must not be
    // deleted from the camera.
    writeFile(out / "IMG00004.jpg", Bytes(3004, 0x22));  // another picture's file: kept

    const Outcome run =
        this->run({"get", "--all", "--delete", "--json", "--name=%n", "-o", out.string()});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const json doc = json::parse(run.out);
    checkResultShape(doc, "get");
    EXPECT_EQ(namesWith(doc, "done"),
              (std::vector<std::string>{"IMG00001", "IMG00003", "IMG00005"}));
    // "kept" means saved to disk but not deleted, while "failed" means never saved. Either one
    // makes the exit code 3.
    EXPECT_EQ(namesWith(doc, "kept"), (std::vector<std::string>{"IMG00002"}));
    EXPECT_EQ(namesWith(doc, "failed"), (std::vector<std::string>{"IMG00004"}));
    const std::string err = withoutSummary(run.err);
    EXPECT_NE(err.find("qvcam: IMG00002: left on the camera: protected"), std::string::npos) << err;
    // This closing line gathers both kinds, so the user sees in one place everything that still
    // needs the camera.
    EXPECT_NE(err.find("qvcam: left on the camera: IMG00002, IMG00004\n"), std::string::npos)
        << err;
    // Those two stay on the camera; the others are in their files.
    std::vector<std::size_t> left;
    for (const qvsim::Picture& picture : camera().pictures()) {
        left.push_back(picture.jpeg.size());
    }
    EXPECT_EQ(left, (std::vector<std::size_t>{3002, 3004}));
    // Index 3 is missing because its file is the foreign one. Index 1 is included: the protected
    // picture was saved although its delete failed.
    for (std::size_t i : {0u, 1u, 2u, 4u}) {
        EXPECT_EQ(readFile(out / itemName(i + 1).append(".jpg")), pictures[i].jpeg) << i;
    }
    EXPECT_EQ(readFile(out / "IMG00004.jpg"), Bytes(3004, 0x22));
    EXPECT_EQ(camera().violations(), 0u);
}

// A bitmap does not hold the camera's JPEG bytes, so deleting after a conversion would lose the
// original. The combination is refused as a usage error, with the picture still on the camera and
// no folder made.
TEST_F(QvcamBatchTest, MoveNeverLeavesOnlyAConversion) {
    startCamera({noisePicture(4001)});
    const Outcome run =
        this->run({"get", "--all", "--delete", "--format", "bmp", "-o", (dir_ / "out").string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--delete keeps only the camera's own bytes"), std::string::npos)
        << run.err;
    EXPECT_EQ(camera().pictureCount(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// Skipping a download does not skip the delete: picture 1 is already in its file byte for byte,
// which is as good as having just saved it. Both pictures therefore leave the camera, one skipped
// and one fetched.
TEST_F(QvcamBatchTest, MoveDeletesAPictureAlreadyInItsFileByItsBytes) {
    std::vector<qvsim::Picture> pictures = {noisePicture(4001), noisePicture(4002)};
    startCamera(pictures);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    writeFile(out / "IMG00001.jpg", pictures[0].jpeg);  // there already, any time
    const Outcome run =
        this->run({"get", "--all", "--delete", "--skip-existing", "-o", out.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(camera().pictureCount(), 0u);
    EXPECT_EQ(readFile(out / "IMG00002.jpg"), pictures[1].jpeg);
    // The skipped picture's delete is reported too, so it does not vanish from the camera without
    // a word.
    EXPECT_NE(run.out.find("deleted IMG00001 on the camera"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace qvcamtest
