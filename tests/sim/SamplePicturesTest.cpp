/*
 * Checks the picture side of the simulator: the CRC, the made-up sample pictures, loading a
 * directory and making thumbnails. JPEG data is judged by djpegSize(), which writes it to a
 * TempDir, runs djpeg on it and returns the size that program reports. A width of 0 stands for
 * data that does not decode, so one comparison checks both validity and size.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "sim/camera/CameraSimulator.h"
#include "sim/camera/JpegTools.h"
#include "sim/camera/SimCrc.h"

namespace qvsim {
namespace {

struct Size {
    int width = 0;
    int height = 0;
};

// A directory that goes away with the object. rmdir() only removes an empty directory, so files
// should be made through write(), which notes them for deletion.
class TempDir {
public:
    TempDir() {
        // mkdtemp() writes the final name over the X characters, so this must be an array that can
        // be changed and not a string literal.
        char pattern[] = "/tmp/qvsimpics-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        for (const auto& file : files_) {
            ::unlink(file.c_str());
        }
        ::rmdir(path_.c_str());
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string file = path_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the path is returned.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        files_.push_back(file);
        return file;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Decodes with the djpeg program (an oracle apart from our libjpeg use) and
// reads the size from its PNM header; width 0 when it does not decode.
Size djpegSize(const std::vector<std::uint8_t>& jpeg) {
    TempDir dir;
    const std::string file = dir.write("picture.jpg", jpeg);
    const std::string command = "djpeg -pnm '" + file + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    Size size;
    char magic[3] = {};
    // The output starts with the magic, width and height, such as "P6 160 120". P6 is the colour
    // form; a grey picture gives P5 and counts as not decoded here.
    if (std::fscanf(pipe, "%2s %d %d", magic, &size.width, &size.height) != 3 ||
        std::string(magic) != "P6") {
        size = {};
    }
    char sink[4096];
    // Reads the pixels to the end. Closing the pipe early could make djpeg fail while writing and
    // turn a good picture into a bad result.
    while (std::fread(sink, 1, sizeof sink, pipe) > 0) {
    }
    // The header can be out before djpeg meets damaged data, so the size counts only if the
    // program also ends well.
    if (::pclose(pipe) != 0) {
        size = {};
    }
    return size;
}

TEST(SimulatorCrc, MatchesTheCheckValue) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc16Xmodem(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
              0x31C3);
    // These are the code and length bytes of the open frame; the result appears there as the
    // digits 8A 84 8D 83.
    const std::uint8_t open[] = {0xCE, 0x80};
    EXPECT_EQ(crc16Xmodem(open, 2), 0xA4D3);
}

TEST(SamplePictures, AreRealJpegsOnBothSidesOf120000Bytes) {
    const auto pictures = makeSamplePictures(4);
    ASSERT_EQ(pictures.size(), 4u);
    bool small = false;
    bool large = false;
    for (const Picture& picture : pictures) {
        // The set as a whole must have a picture on each side of the limit; a single picture may
        // be on either.
        small = small || picture.jpeg.size() < 120000;
        large = large || picture.jpeg.size() >= 120000;
        const Size full = djpegSize(picture.jpeg);
        EXPECT_GT(full.width, 0);
        const Size thumb = djpegSize(picture.thumbnail);
        // A thumbnail fits into 160x120 and touches at least one of the two limits.
        EXPECT_TRUE((thumb.width == 160 && thumb.height <= 120) ||
                    (thumb.height == 120 && thumb.width <= 160))
            << thumb.width << "x" << thumb.height;
        // Fourteen characters of date and time and a closing null byte.
        ASSERT_EQ(picture.date.size(), 15u);
        int month, day, year, hour, minute;
        EXPECT_EQ(std::sscanf(picture.date.c_str(), "%2d/%2d/%2d %2d:%2d", &month, &day, &year,
                              &hour, &minute),
                  5)
            << picture.date;
    }
    EXPECT_TRUE(small);
    EXPECT_TRUE(large);
}

TEST(LoadPictures, ReadsJpegsByNameWithThumbnailsAndFileDates) {
    const auto samples = makeSamplePictures(2);
    TempDir dir;
    // Written in the reverse of name order, so the order checked below cannot come from creation
    // order. The upper-case and the longer extension must both be accepted.
    dir.write("b.JPG", samples[1].jpeg);
    const std::string first = dir.write("a.jpeg", samples[0].jpeg);
    dir.write("notes.txt", {'h', 'i'});
    // Starts like a JPEG but does not decode, so the loader has to leave it out instead of
    // failing.
    dir.write("broken.jpg", {0xFF, 0xD8, 0x00, 0x01});

    // A known modification time for the first file.
    std::tm when{};
    // Years count from 1900 and months from 0, so 101 and 6 mean July 2001. With tm_isdst at -1,
    // mktime() works out daylight saving itself, and the local time comes back as 21:39.
    when.tm_year = 101;
    when.tm_mon = 6;
    when.tm_mday = 12;
    when.tm_hour = 21;
    when.tm_min = 39;
    when.tm_isdst = -1;
    const timeval times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
    // Must follow the write, which would set the time to now.
    ASSERT_EQ(::utimes(first.c_str(), times), 0);

    const auto pictures = loadPictures(dir.path());
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].jpeg, samples[0].jpeg);
    EXPECT_EQ(pictures[1].jpeg, samples[1].jpeg);
    // The null byte is part of the date, so it is added to a std::string; inside a plain literal
    // it would end the comparison early.
    EXPECT_EQ(pictures[0].date, std::string("07/12/01 21:39") + '\0');
    EXPECT_GT(djpegSize(pictures[1].thumbnail).width, 0);

    EXPECT_THROW(loadPictures(dir.path() + "/missing"), std::runtime_error);
}

TEST(Thumbnails, KeepTheAspectRatioAndRefuseNonJpegs) {
    struct Case {
        int width, height;
        Size expected;
    };
    // The smaller of 160/width and 120/height sets the scale. For 400x800 that is 120/800 = 0.15,
    // giving 60x120. For 100x50 it is 1.6, so small pictures are enlarged, here to 160x80.
    const Case cases[] = {{640, 480, {160, 120}}, {400, 800, {60, 120}}, {100, 50, {160, 80}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        [&] {  // a failed ASSERT ends this case only
            RgbImage image{
                c.width, c.height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(c.width) * c.height * 3, 0x80)};
            const auto thumb = makeThumbnail(encodeJpeg(image, 80));
            ASSERT_TRUE(thumb.has_value());
            const Size size = djpegSize(*thumb);
            EXPECT_EQ(size.width, c.expected.width) << c.width << "x" << c.height;
            EXPECT_EQ(size.height, c.expected.height) << c.width << "x" << c.height;
        }();
    }
    // Empty or cut-off data must give an empty result, not an exception.
    EXPECT_FALSE(makeThumbnail({}).has_value());
    EXPECT_FALSE(makeThumbnail({0xFF, 0xD8, 0xFF}).has_value());
}

}  // namespace
}  // namespace qvsim
