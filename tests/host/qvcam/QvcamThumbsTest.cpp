// qvcam thumbs: PNG thumbnails read back by ImageMagick with djpeg's pixels,
// and the contact sheet opened in headless Chromium, which reports every
// thumbnail loaded at its size.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

// One image as the browser reports it, its name taken from the alt text. A browser calls a broken
// image complete as well, but gives it a natural size of 0, so the sizes are what prove that it
// was decoded.
struct LoadedImage {
    std::string name;
    int naturalWidth = 0;
    int naturalHeight = 0;
    bool complete = false;
};

// Opens a copy of the sheet, with a script that lists each image as the
// browser loaded it, in headless Chromium and reads the DOM it dumps.
std::vector<LoadedImage> loadInChromium(const fs::path& sheet, const fs::path& profile) {
    std::ifstream in(sheet);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string script =
        "<script>window.addEventListener('load', () => {"
        " const out = document.createElement('pre'); out.id = 'loaded';"
        " out.textContent = Array.from(document.images).map(i =>"
        "  i.alt + ' ' + i.naturalWidth + ' ' + i.naturalHeight + ' ' + i.complete).join('\\n');"
        " document.body.appendChild(out); });</script>";
    // Goes in just before the last closing body tag. A sheet without that tag makes insert throw
    // std::out_of_range.
    html.insert(html.rfind("</body>"), script);
    // The copy lies beside the sheet, so a relative image path leads to the same file from both.
    const fs::path probe = sheet.parent_path() / "probe.html";
    std::ofstream(probe) << html;
    // The timeout ends a hung browser after 60 s, and kills it 5 s later if it is still there. The
    // virtual time budget lets the page load and run its script before the DOM is dumped.
    const std::string command =
        "timeout -k 5 60 /usr/bin/chromium --headless --no-sandbox --disable-gpu "
        "--disable-background-networking --no-first-run --disable-component-update "
        "--disable-sync --user-data-dir=" +
        quoted(profile.string()) + " --virtual-time-budget=5000 --dump-dom " +
        quoted("file://" + probe.string()) + " 2>/dev/null";
    std::string dom;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            dom.append(chunk, n);
        }
        ::pclose(pipe);
    }
    fs::remove(probe);
    std::vector<LoadedImage> images;
    const auto start = dom.find("<pre id=\"loaded\">");
    // Without the marker the browser did not start or the script did not run. The empty list then
    // fails the caller's count of images.
    if (start == std::string::npos) {
        return images;
    }
    // 17 is the length of the opening tag searched for above, so the text starts right behind it
    // and runs up to the closing tag.
    std::istringstream lines(dom.substr(start + 17, dom.find("</pre>", start) - start - 17));
    LoadedImage image;
    std::string complete;
    // Four words make one image, as in "IMG00001 160 120 true", so an alt text must hold no space.
    // A group cut short ends the loop and is not added.
    while (lines >> image.name >> image.naturalWidth >> image.naturalHeight >> complete) {
        image.complete = complete == "true";
        images.push_back(image);
    }
    return images;
}

class QvcamThumbsTest : public QvcamTest {};

TEST_F(QvcamThumbsTest, ThumbnailsAreDjpegsPixelsAndTheSheetLoadsInABrowser) {
    startCamera({samples()[0], samples()[1], samples()[2]});
    const fs::path out = dir_ / "sheet";
    const Outcome run = this->run({"thumbs", "--all", "-o", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"IMG00001.png", "IMG00002.png",
                                                      "IMG00003.png", "index.html"}));
    // Keeps the sizes djpeg gave, to be compared with those the browser reports further down.
    std::vector<std::pair<int, int>> sizes;
    for (std::size_t n = 1; n <= 3; ++n) {
        int width = 0;
        int height = 0;
        const Bytes png = magickPixels(out / (itemName(n) + ".png"), width, height);
        int thumbWidth = 0;
        int thumbHeight = 0;
        const Bytes expected = djpegPixels(pictures_[n - 1].thumbnail, thumbWidth, thumbHeight);
        // Stops here because two empty results would compare equal below and pass without a pixel
        // checked.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(width, thumbWidth);
        EXPECT_EQ(height, thumbHeight);
        // Compared inside EXPECT_TRUE so that a mismatch prints the picture's number and not two
        // long byte arrays.
        EXPECT_TRUE(png == expected) << n;
        sizes.emplace_back(thumbWidth, thumbHeight);
    }

    // The folder's names were checked before this, as the probe page is written into the same
    // folder for a while. The browser's profile goes outside it.
    const std::vector<LoadedImage> loaded = loadInChromium(out / "index.html", dir_ / "profile");
    ASSERT_EQ(loaded.size(), 3u) << "the browser reported no images";
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].name, itemName(i + 1));
        EXPECT_TRUE(loaded[i].complete);
        EXPECT_EQ(loaded[i].naturalWidth, sizes[i].first) << loaded[i].name;
        EXPECT_EQ(loaded[i].naturalHeight, sizes[i].second) << loaded[i].name;
    }

    // The captions: name, size on the camera, date, dimensions.
    std::ifstream in(out / "index.html");
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An ISO date has ten characters for the day, so index 10 is the separator before the time.
    // The caption has a space there.
    std::string date = isoDate(pictures_[1].date);
    date[10] = ' ';
    EXPECT_NE(html.find("<b>IMG00002</b><br>" + std::to_string(pictures_[1].jpeg.size()) +
                        " bytes<br>" + date + "<br>960 &times; 1280"),
              std::string::npos)
        << html;
}

TEST_F(QvcamThumbsTest, NamedThumbnailsAndAnUnknownName) {
    startCamera({samples()[0], samples()[2]});
    const fs::path out = dir_ / "two";
    // The camera holds two pictures, so IMG00007 does not exist, and the third sample is listed as
    // IMG00002 after its place on the camera.
    const Outcome run = this->run({"thumbs", "IMG00002", "IMG00007", "-o", out.string()});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(withoutSummary(run.err), "qvcam: no picture named 'IMG00007' on the camera\n");
    // The unknown name costs exit code 3 and one line, but the known picture and the sheet are
    // still written.
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"IMG00002.png", "index.html"}));
}

}  // namespace
}  // namespace qvcamtest
