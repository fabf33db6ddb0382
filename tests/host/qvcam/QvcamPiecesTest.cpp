// The camera tool's own pieces, without a camera: file names from patterns,
// the JSON form (parsed back with a JSON library), the file that appears only
// when complete, the BMP layout, the progress line and the port names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/PictureProgress.h"
#include "host/qvcam/camera/CameraConnection.h"
#include "host/qvcam/formats/BmpLayout.h"
#include "host/qvcam/formats/ContactSheet.h"
#include "host/qvcam/formats/JsonWriter.h"
#include "host/qvcam/formats/PngRows.h"
#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/pictures/CaptureTime.h"
#include "host/qvcam/pictures/DateBound.h"
#include "host/qvcam/pictures/FetchedState.h"
#include "host/qvcam/pictures/NamePattern.h"
#include "host/qvcam/pictures/Report.h"

namespace {

namespace fs = std::filesystem;
using qvcam::CaptureTime;
using qvcam::ToolError;

// The one capture date the tests share. The expected file names, printed dates and epoch seconds
// below are worked out from it, so changing it means changing them too.
const CaptureTime kTime{2001, 7, 12, 21, 39, 5};

// The message of the usage error that f throws; empty when it throws none.
template <typename F>
std::string usageMessage(F&& f) {
    // Only a ToolError is caught; another exception type leaves the helper and fails the test. A
    // ToolError with a different exit code fails the expectation, but its text is still returned.
    try {
        f();
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code(), qvcam::kExitUsage) << error.what();
        return error.what();
    }
    return "";
}

// Gives each test a folder of its own, removed with all its contents afterwards, so that the tests
// can count every entry in it.
class QvcamFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qvcam-pieces-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Hidden names are included, which lets a test see a partial file. The names are sorted
    // because a directory iterator gives them in no fixed order.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

TEST(QvcamPatternTest, FieldsExpandFromTheDateAndTheItemName) {
    const struct {
        const char* pattern;
        const char* name;
        CaptureTime time;
        const char* expected;
    } cases[] = {
        {"%n", "IMG00001", kTime, "IMG00001"},
        {"%Y%m%d-%H%M%S-%n", "IMG00001", kTime, "20010712-213905-IMG00001"},
        {"%Y/%m/%n", "IMG00002", kTime, "2001/07/IMG00002"},
        {"100%%-%n", "A", kTime, "100%-A"},
        {"%n", "../../etc/x", kTime, ".._.._etc_x"},  // a camera's name never makes folders
        {"%n", "..", kTime, "_"},
        {"%n", "a\\b\x01", kTime, "a_b_"},
        {"%Y-%n", "B", CaptureTime{}, "0000-B"},  // no date: zeros
    };
    // A slash written in the pattern makes a folder, while one inside the item name becomes an
    // underscore: "%Y/%m/%n" keeps its two slashes, but "../../etc/x" comes out as ".._.._etc_x".
    // A name that is only ".." is replaced whole by one underscore.
    for (const auto& c : cases) {
        EXPECT_EQ(qvcam::NamePattern::parse(c.pattern).expand(c.name, c.time), c.expected)
            << c.pattern;
    }
    // "x%%%n" reads as x, then "%%" for a plain percent sign, then "%n", so no date field is in
    // it.
    EXPECT_TRUE(qvcam::NamePattern::parse("%d-%n").usesDate());
    EXPECT_FALSE(qvcam::NamePattern::parse("x%%%n").usesDate());
}

TEST(QvcamPatternTest, MalformedPatternsAreUsageErrorsThatNameTheFault) {
    const struct {
        const char* pattern;
        const char* says;
    } cases[] = {
        {"%n-%q", "unknown field '%q'"},
        {"IMG%", "lone '%'"},
        {"", "empty"},
        {"/tmp/%n", "absolute"},
        {"../%n", "'..'"},
        {"a//%n", "empty"},
        {"%n/", "empty"},
        {"./%n", "'.'"},
    };
    // When parse throws nothing the message is empty, no fragment is found in it, and the case
    // fails as it should. The text in says is only a part of the message, so the wording around it
    // is free to change.
    for (const auto& c : cases) {
        const std::string message = usageMessage([&] { qvcam::NamePattern::parse(c.pattern); });
        EXPECT_NE(message.find(c.says), std::string::npos) << c.pattern << ": " << message;
    }
}

// Both numbers of the "usb:" form are padded to three digits, so "usb:1:4" ends in "usb-001-004".
// A name that already has the device prefix passes through unchanged, and another plain name just
// gets the prefix.
TEST(QvcamPortTest, PortNamesBecomeDeviceNames) {
    EXPECT_EQ(qvcam::devicePortName("usb:1:4"), "\\\\.\\usb-001-004");
    EXPECT_EQ(qvcam::devicePortName("usb:255:127"), "\\\\.\\usb-255-127");
    EXPECT_EQ(qvcam::devicePortName("\\\\.\\usb-002-003"), "\\\\.\\usb-002-003");
    EXPECT_EQ(qvcam::devicePortName("qvsim-1"), "\\\\.\\qvsim-1");
    // Refused here are too few or too many numbers, a first number above 255, letters or a minus
    // sign in place of digits, an empty name, and an overlong one.
    for (const char* bad :
         {"usb:1", "usb:1:4:5", "usb:256:1", "usb:a:b", "usb:1:-4", "", "a-name-far-too-long"}) {
        EXPECT_NE(usageMessage([&] { qvcam::devicePortName(bad); }), "") << bad;
    }
}

TEST(QvcamCauseTest, DriverResultsReadAsTheirCauseWithTheCode) {
    const struct {
        std::uint32_t result;
        const char* says;
    } cases[] = {
        {0x80210005u, "the camera was unplugged (0x80210005)"},
        {0x80210001u, "the camera reports an error (0x80210001)"},
        {0x80210009u, "the camera's pictures changed since they were listed; list again"},
        {0x8007000Du,
         "the picture cannot be converted: it is not a JPEG, or it is damaged (0x8007000D)"},
        {0x8007000Eu, "out of memory (0x8007000E)"},
        {0x800704C7u, "the transfer was cancelled (0x800704C7)"},
        {0x80004005u, "the driver reports a failure (0x80004005)"},
        {0x80070057u, "the driver refused an argument (0x80070057)"},
        {0x80001234u, "the driver answered 0x80001234"},
    };
    // The table holds unsigned values because these codes have the top bit set, while HRESULT is
    // signed; the cast keeps the bits. The last row is a code without a text of its own, which is
    // reported by its number alone.
    for (const auto& c : cases) {
        EXPECT_EQ(qvcam::describeResult(static_cast<HRESULT>(c.result)), c.says);
    }
}

TEST(QvcamJsonTest, DocumentsParseBackWithTheirMembersInOrder) {
    // The writer's text is read by an independent parser, so escaping and nesting are judged by
    // what a reader gets back and not by the exact bytes.
    qvcam::JsonWriter json;
    json.beginObject();
    json.value("name", std::string("IMG\"1\\\n\t\x01\x7f"));
    // This is 2 to the power of 32, one more than 32 unsigned bits hold, so a writer that narrowed
    // sizes would give 0.
    json.value("size", std::int64_t{4294967296});
    json.value("ok", true);
    json.beginArray("empty");
    json.endArray();
    json.beginArray("list");
    json.stringElement("caf\xC3\xA9");
    json.stringElement("bad \xC3 \xED\xA0\x80 end");  // a cut sequence, a surrogate
    json.beginObject();
    json.endObject();
    json.endArray();
    json.endObject();
    // The ordered form keeps members as they stood in the text. The plain json type sorts its
    // keys, and the order check further down would then compare against "empty" first.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json.text());
    EXPECT_EQ(parsed["name"], "IMG\"1\\\n\t\x01\x7f");
    EXPECT_EQ(parsed["size"], 4294967296);
    EXPECT_EQ(parsed["ok"], true);
    EXPECT_TRUE(parsed["empty"].is_array() && parsed["empty"].empty());
    EXPECT_EQ(parsed["list"][0], "caf\xC3\xA9");
    // EF BF BD is U+FFFD, the replacement character. The lone C3 has no continuation byte and
    // becomes one of them; the three bytes of the surrogate ED A0 80 become one each. The text
    // around them stays.
    EXPECT_EQ(parsed["list"][1], "bad \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_TRUE(parsed["list"][2].is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "ok", "empty", "list"}));
    // One member per line: a stable, diffable form.
    EXPECT_NE(json.text().find("{\n  \"name\": "), std::string::npos) << json.text();
}

TEST(QvcamTimeTest, CaptureDatesPrintAndBecomeLocalTimes) {
    EXPECT_EQ(kTime.iso(), "2001-07-12T21:39:05");
    EXPECT_EQ(kTime.display(), "2001-07-12 21:39:05");
    // A default CaptureTime means that no date is known: the machine form is empty, while the form
    // for people says so in a word.
    EXPECT_EQ(CaptureTime{}.iso(), "");
    EXPECT_EQ(CaptureTime{}.display(), "unknown");
    // Month 13 gives no time at all instead of rolling over into January 2002, as mktime would do
    // by itself. The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_FALSE((CaptureTime{2001, 13, 1, 0, 0, 0}.toLocalEpoch()));
    // The order is that of the Windows SYSTEMTIME: the third element is the day of the week and
    // the fourth the day of the month. Here 2 stands for Tuesday and 31 for the day, so mixing
    // them up would print 2002-12-02.
    const std::uint16_t elements[8] = {2002, 12, 2, 31, 23, 59, 0, 0};
    const auto fromDriver = CaptureTime::fromSystemTime(elements, 8);
    ASSERT_TRUE(fromDriver);
    EXPECT_EQ(fromDriver->iso(), "2002-12-31T23:59:00");
    // One element short of a full SYSTEMTIME is refused, even though the missing one is only the
    // milliseconds.
    EXPECT_FALSE(CaptureTime::fromSystemTime(elements, 7));

    const char* saved = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate what getenv returned; after that
    // the pointer is only compared with null.
    const std::string previous = saved == nullptr ? "" : saved;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // In UTC the day starts at 994896000, and 21:39:05 adds 77945 seconds, which makes 994973945.
    EXPECT_EQ(kTime.toLocalEpoch(), std::optional<std::time_t>(994973945));
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    // EST5 lies five hours behind UTC and has no summer time, so the same clock reading comes
    // 18000 seconds later.
    EXPECT_EQ(kTime.toLocalEpoch(), std::optional<std::time_t>(994973945 + 5 * 3600));
    // An unset TZ and an empty one mean different things to the C library, so an unset variable is
    // removed again and not set to "".
    if (saved == nullptr) {
        ::unsetenv("TZ");
    } else {
        ::setenv("TZ", previous.c_str(), 1);
    }
    ::tzset();
}

TEST_F(QvcamFileTest, AFileAppearsUnderItsNameOnlyWhenCommitted) {
    const std::string final = dir_ + "/IMG00001.jpg";
    {
        qvcam::AtomicFile file(final);
        file.append("abc", 3);
        EXPECT_FALSE(fs::exists(final));
        // The partial file lies in the same folder as the final one, under another name.
        EXPECT_EQ(entries().size(), 1u);
        EXPECT_EQ(entries()[0].front(), '.');  // hidden while partial
        file.commit(std::time_t{994973945});
    }
    // Nothing but the final name may remain, so the commit leaves no partial file behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"IMG00001.jpg"});
    struct stat info {};
    ASSERT_EQ(::stat(final.c_str(), &info), 0);
    // The time handed to commit becomes the file's modification time.
    EXPECT_EQ(info.st_mtime, 994973945);
    EXPECT_EQ(info.st_size, 3);

    {
        qvcam::AtomicFile replacement(final);
        replacement.append("defgh", 5);
        // Dropped without a commit (a failure or a signal): the old file stays.
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"IMG00001.jpg"});
    EXPECT_EQ(fs::file_size(final), 3u);

    {
        qvcam::AtomicFile replacement(final);
        // Two bytes at offset 4 make a file of six, with offsets 0 to 3 never written.
        replacement.writeAt("xy", 2, 4);  // a hole reads as zeros
        replacement.commit(std::nullopt);
    }
    std::ifstream in(final, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The length is given because the literal starts with a zero byte, where a plain string
    // constructor would stop and give an empty string.
    EXPECT_EQ(bytes, std::string("\0\0\0\0xy", 6));
}

TEST_F(QvcamFileTest, FoldersAreMadeAndUnusableOnesReported) {
    // All missing levels are made at once. The call really writes into the folder to find out
    // whether it can, so the next lines check that nothing of that stays.
    qvcam::checkWritableFolder(dir_ + "/a/b/c");
    EXPECT_TRUE(fs::is_directory(dir_ + "/a/b/c"));
    EXPECT_TRUE(fs::is_empty(dir_ + "/a/b/c"));  // the probe is gone
    std::ofstream(dir_ + "/plain") << "x";
    // One path is a plain file itself, the other would need a folder below that file. Both
    // messages must contain the path of the plain file, which is what the user has to deal with.
    for (const std::string& bad : {dir_ + "/plain", dir_ + "/plain/sub"}) {
        try {
            qvcam::checkWritableFolder(bad);
            ADD_FAILURE() << bad;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code(), qvcam::kExitFailure);
            EXPECT_NE(std::string(error.what()).find(dir_ + "/plain"), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(QvcamFileTest, TheFetchedRecordKnowsPicturesByIdentityAndCountsThem) {
    // The fields set here are all that the record is tested with; the others keep their defaults.
    const auto picture = [](const char* name, std::uint64_t size, CaptureTime time) {
        qvcam::Picture p;
        p.name = name;
        p.size = size;
        p.time = time;
        return p;
    };
    const CaptureTime later{2001, 7, 12, 21, 40, 0};
    // Two pictures of one size and date (a burst), one of another size,
    // one of another date, one without a date.
    const std::vector<qvcam::Picture> camera = {
        picture("IMG00001", 100, kTime), picture("IMG00002", 100, kTime),
        picture("IMG00003", 200, kTime), picture("IMG00004", 100, later),
        picture("IMG00005", 100, CaptureTime{})};
    // These pointers lead into camera, so that vector must stay unchanged for as long as they are
    // used.
    std::vector<const qvcam::Picture*> all;
    for (const qvcam::Picture& p : camera) {
        all.push_back(&p);
    }
    const auto names = [](const std::vector<const qvcam::Picture*>& pictures) {
        std::vector<std::string> out;
        for (const qvcam::Picture* p : pictures) {
            out.push_back(p->name);
        }
        return out;
    };
    {
        qvcam::FetchedState state(dir_);
        EXPECT_EQ(names(state.unfetched(all)).size(), 5u);
        state.record(camera[1], "a.jpg", false);
        state.record(camera[4], "e.jpg", true);
        state.record(camera[1], "a.jpg", false);  // the same again: once
    }
    // A torn line, as a run killed mid-write leaves, is passed over.
    std::ofstream(dir_ + "/.qvcam-fetched", std::ios::app) << "200\t2001-07-1";
    // A second object on the same folder has to learn everything from the file, as the next run of
    // the tool would.
    qvcam::FetchedState state(dir_);
    // One of the burst is known (the first of them counts as it), the
    // renamed ones by size and date whatever their names now.
    EXPECT_EQ(names(state.unfetched(all)),
              (std::vector<std::string>{"IMG00002", "IMG00003", "IMG00004"}));
    // A line after the torn one starts a line of its own.
    state.record(camera[3], "d.jpg", false);
    // Recording IMG00004 takes it off the list, which shows that its line was not glued to the
    // torn one and lost with it.
    EXPECT_EQ(names(qvcam::FetchedState(dir_).unfetched(all)),
              (std::vector<std::string>{"IMG00002", "IMG00003"}));
    std::ifstream in(dir_ + "/.qvcam-fetched");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // A sixth line would mean that recording the same picture and file twice had written it twice.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;  // comment, torn, 3 lines
}

// The files a record holds for a picture: those still there, found in the
// folder by name when the recording run gave a path from elsewhere.
TEST_F(QvcamFileTest, TheFetchedRecordFindsThePicturesFilesThatAreStillThere) {
    qvcam::Picture shot;
    shot.name = "IMG00001";
    shot.size = 100;
    shot.time = kTime;
    // Same name and same date, so only the size sets this picture apart from the first.
    qvcam::Picture other = shot;
    other.size = 200;
    std::ofstream(dir_ + "/a.jpg") << "a";
    std::ofstream(dir_ + "/b.jpg") << "b";
    {
        qvcam::FetchedState state(dir_);
        state.record(shot, dir_ + "/a.jpg", false);     // as given
        state.record(shot, "elsewhere/b.jpg", false);   // started in another folder
        state.record(shot, dir_ + "/gone.jpg", false);  // removed since
        state.record(other, dir_ + "/b.jpg", false);    // another identity
    }
    const qvcam::FetchedState state(dir_);
    // The first path exists as given; the second does not, but its last part, b.jpg, is found in
    // the record's folder; the third is gone and drops out. The entry for the other picture adds
    // nothing here, although it names b.jpg too.
    EXPECT_EQ(state.filesOf(shot), (std::vector<std::string>{dir_ + "/a.jpg", dir_ + "/b.jpg"}));
    // accounted and unfetched are opposites: a picture counts as fetched here even though one of
    // its recorded files has since been removed.
    EXPECT_EQ(state.accounted({&shot, &other}),
              (std::vector<const qvcam::Picture*>{&shot, &other}));
    EXPECT_TRUE(state.unfetched({&shot, &other}).empty());
}

TEST(QvcamBmpTest, RowsLandBottomUpAndRoundedToFourBytes) {
    const struct {
        int width;
        int height;
        std::uint64_t stride;
        std::uint64_t fileSize;
    } cases[] = {{1, 1, 4, 58}, {4, 2, 12, 78}, {5, 3, 16, 102}, {641, 2, 1924, 54 + 3848}};
    // A row takes three bytes a pixel, rounded up to a multiple of four. Width 5 gives 15, stored
    // as 16; three such rows and the 54 header bytes make 102. Width 4 gives 12 and needs no
    // padding.
    for (const auto& c : cases) {
        const qvcam::BmpLayout layout(c.width, c.height);
        EXPECT_EQ(layout.storedRowBytes(), c.stride) << c.width;
        EXPECT_EQ(layout.fileSize(), c.fileSize) << c.width;
        // The first pixel of the first (top) row lies in the last stored row.
        EXPECT_EQ(layout.fileOffset(0), 54 + (c.height - 1) * c.stride);
        // The last byte of the last row lies right behind the header.
        EXPECT_EQ(layout.fileOffset(layout.pixelBytes() - 1), 54 + layout.rowBytes() - 1);
        const std::vector<std::uint8_t> header = layout.header();
        EXPECT_EQ(header[0], 'B');
        // The file size is stored with its lowest byte first. Three of its four bytes are enough
        // for the sizes in the table, the largest being 3902.
        EXPECT_EQ(header[2] | header[3] << 8 | header[4] << 16, static_cast<int>(c.fileSize));
        // Byte 22 is the lowest byte of the height, which is the whole value for heights this
        // small.
        EXPECT_EQ(header[22], c.height);  // positive height: bottom-up
    }
}

TEST(QvcamPngTest, RowsThatDoNotMatchTheirSizeAreRefused) {
    // Two by two pixels at three bytes each need 12 bytes, so 11 is one too few.
    qvcam::PixelRows rows{2, 2, true, std::vector<std::uint8_t>(11)};
    EXPECT_THROW(qvcam::encodePng(rows), ToolError);
    rows.pixels.resize(12);
    const std::vector<std::uint8_t> png = qvcam::encodePng(rows);
    ASSERT_GT(png.size(), 8u);
    // The PNG signature has these letters behind a first byte that is not text, hence the start at
    // 1.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

TEST(QvcamProgressTest, TheLineShowsTheWholeBatchAndFitsTheTerminal) {
    // Picture 2 of 20, a tenth of the batch's 40 MB done at 1.2 MB/s.
    const qvcam::PictureProgress::Figures middle{2,       20,       "IMG00002", 10,
                                                 4000000, 40000000, 1200000.0};
    // Narrow widths are only held to the limit, since parts of the line may be dropped there; from
    // 79 columns on every figure must show.
    for (const int width : {20, 40, 79, 200}) {
        const std::string line = qvcam::PictureProgress::render(width, middle);
        EXPECT_LE(static_cast<int>(line.size()), width) << line;
        if (width >= 79) {
            EXPECT_NE(line.find("2/20 IMG00002 ["), std::string::npos) << line;
            EXPECT_NE(line.find("]  10% 4.0/40.0 MB 1.2 MB/s 0:30 left"), std::string::npos)
                << line;
        }
    }
    // Ten columns are too few for a useful line, so nothing is drawn.
    EXPECT_EQ(qvcam::PictureProgress::render(10, {1, 1, "A", 0, 0, 100, 0}), "");
    const std::string full =
        qvcam::PictureProgress::render(80, {1, 1, "A", 100, 100000, 100000, 5000.0});
    // The first space after the opening bracket must come right behind the closing one, so the bar
    // itself holds no blank. With the batch complete there is no time left to show either.
    EXPECT_EQ(full.find(' ', full.find('[')), full.find(']') + 1) << full;  // all filled
    EXPECT_NE(full.find("5 kB/s"), std::string::npos) << full;
    EXPECT_EQ(full.find("left"), std::string::npos) << full;
}

TEST(QvcamSheetTest, NamesAndPathsAreEscaped) {
    // The same characters need two treatments: in links they are percent-encoded, so a space
    // becomes %20, while in text and attributes they become HTML entities.
    const std::string html =
        qvcam::contactSheet("Pictures <1>", {{"a b&\"c.png", 160, 120, "<IMG>&'", 1234,
                                              "2001-07-12 21:39:05", 640, 480, "a b&\"c.jpg"}});
    EXPECT_NE(html.find("<a href=\"a%20b%26%22c.jpg\"><img src=\"a%20b%26%22c.png\" width=\"160\" "
                        "height=\"120\" alt=\"&lt;IMG&gt;&amp;&#39;\"></a>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<title>Pictures &lt;1&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("1234 bytes"), std::string::npos);
    EXPECT_NE(html.find("640 &times; 480"), std::string::npos);
    EXPECT_EQ(html.find("<IMG>"), std::string::npos);
}

TEST(QvcamDateBoundTest, ABoundTakesAPictureTakenExactlyAtIt) {
    const qvcam::CaptureTime at21_39{2001, 7, 12, 21, 39, 0};
    const qvcam::CaptureTime at21_40{2001, 7, 12, 21, 40, 0};
    const qvcam::CaptureTime lastSecond{2001, 7, 12, 23, 59, 59};
    const qvcam::CaptureTime nextDay{2001, 7, 13, 0, 0, 0};
    const struct {
        const char* until;
        qvcam::CaptureTime taken;
        bool within;
    } cases[] = {
        {"2001-07-12 21:39", at21_39, true},  // exactly at the bound
        {"2001-07-12 21:39:00", at21_39, true},
        {"2001-07-12 21:39", qvcam::CaptureTime{2001, 7, 12, 21, 39, 59},
         true},  // the minute whole
        {"2001-07-12 21:39", at21_40, false},
        {"2001-07-12", lastSecond, true},  // the day whole, up to 23:59:59
        {"2001-07-12", nextDay, false},
    };
    // An upper bound covers the whole of the smallest unit it names: a minute without seconds
    // admits up to second 59, and a bare date admits up to the last second of that day.
    for (const auto& c : cases) {
        EXPECT_EQ(qvcam::DateBound::until(c.until).admits(c.taken), c.within)
            << c.until << " against " << c.taken.display();
    }
    // A lower bound starts at the first second of its minute, so 21:39:00 is in for 21:39 and out
    // for 21:40.
    EXPECT_TRUE(qvcam::DateBound::since("2001-07-12 21:39").admits(at21_39));
    EXPECT_FALSE(qvcam::DateBound::since("2001-07-12 21:40").admits(at21_39));
}

TEST(QvcamSummaryTest, ARunTooShortToTimeGivesNoRate) {
    qvcam::Totals totals;
    totals.done = 1;
    totals.bytes = 27242;
    // At 0.049 s the time is still printed, rounded to 0.05, but the rate is left out. At 0.25 s
    // it is there: 27242 / 0.25 is 108968 bytes a second, shown as 109.0 kB/s.
    EXPECT_EQ(qvcam::Report::summaryLine("get", totals, 0.049),
              "get: 1 done, 0 skipped, 0 failed, 27242 bytes in 0.05 s");
    EXPECT_EQ(qvcam::Report::summaryLine("get", totals, 0.25),
              "get: 1 done, 0 skipped, 0 failed, 27242 bytes in 0.25 s (109.0 kB/s)");
}

}  // namespace
