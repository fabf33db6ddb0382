// The room table against the tree's includes, and the check itself against
// small planted trees.

#include "tests/rooms/RoomTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using rooms::RoomTable;

namespace {

// A file that cannot be opened comes back as an empty string, not as an error, so callers get no
// sign of a wrong path from here.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A small tree: a low room, a middle one on it, a top one on the middle, and
// a folder split in two rooms by file stem.
constexpr const char* kTable = R"(# planted
low     low/                     -
middle  middle/                  low
top     top/                     middle
api     split/Api                low
impl    split/                   api,middle
)";

// Each test gets a temporary folder of its own holding a tree that kTable fully allows. Whatever
// violations() reports therefore comes from the files the test itself planted.
class RoomTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/rooms_testXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        write("low/Low.h", "#pragma once\n");
        write("middle/Middle.h", "#pragma once\n#include \"low/Low.h\"\n");
        write("top/Top.cpp", "#include \"middle/Middle.h\"\n");
        write("split/Api.h", "#pragma once\n");
        // "Api.h" is found beside Impl.cpp as split/Api.h, which puts an include between two rooms
        // of one folder into the clean tree; impl names both api and middle, so neither line is a
        // violation.
        write("split/Impl.cpp", "#include \"Api.h\"\n#include \"middle/Middle.h\"\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Makes the folders on the way, so a test can plant a file at any depth. A path that exists
    // already is overwritten, which is how a case replaces split/Api.h from SetUp.
    void write(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before findViolations reads the tree.
        std::ofstream(root_ / path) << text;
    }

    std::vector<std::string> violations() {
        return rooms::findViolations(root_, RoomTable::parse(kTable));
    }

    fs::path root_;
};

// Runs on the real source tree, not the planted one: QV_SOURCE_ROOT gives its root, and a failure
// prints one violation per line.
TEST_F(RoomTableTest, TheTreeIncludesOnlyWhatTheRoomTableAllows) {
    const fs::path root = QV_SOURCE_ROOT;
    const RoomTable table = RoomTable::parse(readFile(root / "cmake/rooms.txt"));
    const std::vector<std::string> found = rooms::findViolations(root, table);
    EXPECT_TRUE(found.empty()) << joined(found);
}

// The programs reach the drivers as applications do: an include of a
// driver's internal from qvcam or qvdisk is refused by the tree's own table,
// and so is one of the camera from qvcam's picture formats.
TEST_F(RoomTableTest, TheToolsRoomsKeepThemOutOfTheDriversInternals) {
    // The real table is applied to a planted tree, so the files below must lie at paths that
    // cmake/rooms.txt assigns to the rooms under test.
    const RoomTable table =
        RoomTable::parse(readFile(fs::path(QV_SOURCE_ROOT) / "cmake/rooms.txt"));
    write("protocol/CameraHandleRegistry.h", "#pragma once\n");
    write("camera/PtpCamera.h", "#pragma once\n");
    write("host/wiahost/WiaSession.h", "#pragma once\n");
    write("host/qvcam/Planted.cpp",
          "#include \"host/wiahost/WiaSession.h\"\n#include \"protocol/CameraHandleRegistry.h\"\n");
    write("host/qvdisk/Planted.cpp", "#include \"camera/PtpCamera.h\"\n");
    write("host/qvcam/camera/CameraConnection.h", "#pragma once\n");
    write("host/qvcam/formats/Planted.cpp", "#include \"host/qvcam/camera/CameraConnection.h\"\n");
    // SetUp's folders belong to kTable and not to the tree's own table; left in place they could
    // add messages to the exact list expected below.
    fs::remove_all(root_ / "low");
    fs::remove_all(root_ / "middle");
    fs::remove_all(root_ / "top");
    fs::remove_all(root_ / "split");
    EXPECT_EQ(
        rooms::findViolations(root_, table),
        (std::vector<std::string>{
            "host/qvcam/Planted.cpp:2: includes protocol/CameraHandleRegistry.h: room qvcam "
            "may not include from room protocol",
            "host/qvcam/formats/Planted.cpp:1: includes host/qvcam/camera/CameraConnection.h: "
            "room qvformats may not include from room qvcam",
            "host/qvdisk/Planted.cpp:1: includes camera/PtpCamera.h: room qvdisk may not "
            "include from room camera"}));
}

TEST_F(RoomTableTest, APlantedTreeThatKeepsToItsRoomsPasses) {
    EXPECT_EQ(violations(), std::vector<std::string>{});
}

// One file to plant in the clean tree and the complete list of messages it must cause; an empty
// list means the file is allowed.
struct PlantedCase {
    const char* name;
    const char* file;
    const char* text;
    std::vector<std::string> expected;
    const char* alsoFile = nullptr;  // planted beside it, empty
};

TEST_F(RoomTableTest, EachPlantedViolationIsReportedWithItsLine) {
    const PlantedCase cases[] = {
        {"upward",
         "low/Bad.cpp",
         "// x\n#include \"top/Top.cpp\"\n",
         {"low/Bad.cpp:2: includes top/Top.cpp: room low may not include from room top"}},
        {"sideways past the named room",
         "split/Api.h",
         "#include \"middle/Middle.h\"\n",
         {"split/Api.h:1: includes middle/Middle.h: room api may not include from room middle"}},
        {"same folder, other room",
         "split/Api.cpp",
         "#include \"Impl.cpp\"\n",
         {"split/Api.cpp:1: includes split/Impl.cpp: room api may not include from room impl"}},
        {"spaces after the hash",
         "low/Spaced.h",
         "#  include   \"middle/Middle.h\"\n",
         {"low/Spaced.h:1: includes middle/Middle.h: room low may not include from room middle"}},
        {"a file in no room",
         "other/Stray.h",
         "#pragma once\n",
         {"other/Stray.h: belongs to no room"}},
        {"an include in no room",
         "low/ToStray.h",
         "#include \"lost/Lost.h\"\n",
         {"lost/Lost.h: belongs to no room",
          "low/ToStray.h:1: includes lost/Lost.h, which is in no room"},
         "lost/Lost.h"},
        {"an include not in the tree",
         "low/Missing.h",
         "#include \"low/Gone.h\"\n",
         {"low/Missing.h:1: includes low/Gone.h, which is not in the tree"}},
    };
    for (const PlantedCase& planted : cases) {
        SCOPED_TRACE(planted.name);
        // Rebuilds the tree by hand between cases. Without this a bad file, or an overwritten
        // split/Api.h, would still be there and add its message to the next case's list.
        TearDown();
        SetUp();
        write(planted.file, planted.text);
        if (planted.alsoFile != nullptr) {
            // The second file has to exist for the include to resolve. Without lost/Lost.h the
            // case would get "which is not in the tree" instead, and no message about the stray
            // file itself.
            write(planted.alsoFile, "");
        }
        EXPECT_EQ(violations(), planted.expected);
    }
}

// The cases share one tree, since none of them should add a message. Deep.cpp shows that
// permission carries on: top names just middle, and reaches low because middle names it.
TEST_F(RoomTableTest, AllowedIncludesPass) {
    const PlantedCase cases[] = {
        {"through a named room", "top/Deep.cpp", "#include \"low/Low.h\"\n", {}},
        {"own folder by bare name", "middle/Own.cpp", "#include \"Middle.h\"\n", {}},
        {"angle brackets are not the tree's", "low/System.cpp", "#include <vector>\n", {}},
        {"commented out", "low/Comment.cpp", "// #include \"top/Top.cpp\"\n", {}},
    };
    for (const PlantedCase& planted : cases) {
        SCOPED_TRACE(planted.name);
        write(planted.file, planted.text);
        EXPECT_EQ(violations(), std::vector<std::string>{});
    }
}

// Neither folder matches a path in kTable, so if these files were read they would at least be
// reported as belonging to no room.
TEST_F(RoomTableTest, BuildAndHiddenFoldersAreNotRead) {
    write("build/x/Gen.cpp", "#include \"top/Top.cpp\"\n");
    write(".hidden/Gen.cpp", "#include \"top/Top.cpp\"\n");
    EXPECT_EQ(violations(), std::vector<std::string>{});
}

// A stem has to match the whole file name up to its extension: ApiMore.h does not match
// "split/Api" and falls back to the folder "split/". The slash in "low/" likewise keeps "lowly/"
// out while taking in deeper folders.
TEST_F(RoomTableTest, TheLongestMatchingPathDecidesTheRoom) {
    const RoomTable table = RoomTable::parse(kTable);
    const struct {
        const char* path;
        const char* room;
    } cases[] = {
        {"split/Api.h", "api"},     {"split/Api.cpp", "api"},  {"split/ApiMore.h", "impl"},
        {"split/Impl.cpp", "impl"}, {"low/deeper/X.h", "low"}, {"lowly/X.h", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const rooms::Room* room = table.roomOf(c.path);
        if (c.room == nullptr) {
            EXPECT_EQ(room, nullptr);
        } else {
            ASSERT_NE(room, nullptr);
            EXPECT_EQ(room->name, c.room);
        }
    }
}

TEST_F(RoomTableTest, MalformedTablesAreRefusedNamingTheLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"a a/ -\nb b/\n", "room table line 2: needs NAME PATHS MAY-INCLUDE"},
        {"a a/ -\n\na b/ -\n", "room table line 3: room a named twice"},
        {"# c\na a/ b\n", "room table line 2: unknown room b"},
        {"a - -\n", "room table line 1: room a has no paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // Reaching the next line means the table was accepted, which is the failure. An
            // exception of another type is not caught here and fails the test as well.
            RoomTable::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& refused) {
            EXPECT_STREQ(refused.what(), c.message);
        }
    }
}

}  // namespace
