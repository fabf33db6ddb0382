// Which way each conversion went, as its trace tells: one line per path,
// naming the format it delivers, and none for a format it refuses.
#include <string>
#include <vector>

#include "platform/trace/TraceCapture.h"
#include "tests/imaging/ConverterFixture.h"

namespace imagingtest {
namespace {

// Texts are compared whole and not by their beginning: the third is also the start of the fourth,
// so a prefix match would take a memory bitmap line for both.
const std::vector<std::string> kPathLines = {
    "Format = WiaImgFmt_JPEG",
    "Format = WiaImgFmt_TIFF",
    "Decompressing Image Format = WiaImgFmt_BMP",
    "Decompressing Image Format = WiaImgFmt_BMP or WiaImgFmt_MEMORYBMP",
};

// The texts of the lines that name a path, in order.
std::vector<std::string> pathLines(const qvtrace::Capture& trace) {
    std::vector<std::string> found;
    for (const std::string& line : trace.lines()) {
        // The text begins after the first colon and space, hence the + 2: "x: Format =
        // WiaImgFmt_JPEG" yields "Format = WiaImgFmt_JPEG". Lines without that separator name no
        // path and are passed over.
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            continue;
        }
        const std::string text = line.substr(colon + 2);
        // The four texts differ, so one trace line adds at most one entry, while a path traced
        // twice adds two and fails the comparison in the test.
        for (const std::string& path : kPathLines) {
            if (text == path) {
                found.push_back(text);
            }
        }
    }
    return found;
}

class ConversionTrace : public ConverterTest {};

TEST_F(ConversionTrace, EachPathNamesItsFormatOnce) {
#if !defined(QV_TRACING)
    // The skip returns from the test body, so without tracing the cases below are compiled but not
    // run.
    GTEST_SKIP() << "tracing is compiled away";
#endif
    const Pixels pixels = testPixels(8, 6);
    const Bytes jpeg = cjpeg(scratch_, pixels, "");
    const Bytes tiffFile = tiff(scratch_, pixels, "");
    enum Entry { kJpegFile, kJpegCallback, kTiffFile, kTiffCallback };
    struct Case {
        const char* what;
        Entry entry;
        const GUID* format;
        // Empty when no path line is expected: the three PNG cases, and also the TIFF file
        // delivered as TIFF, whose callback counterpart does name its format.
        std::vector<std::string> lines;
    } cases[] = {
        {"JPEG file as JPEG", kJpegFile, &WiaImgFmt_JPEG, {"Format = WiaImgFmt_JPEG"}},
        {"JPEG file as bitmap",
         kJpegFile,
         &WiaImgFmt_BMP,
         {"Decompressing Image Format = WiaImgFmt_BMP"}},
        {"JPEG file as PNG", kJpegFile, &WiaImgFmt_PNG, {}},
        {"JPEG callback as bitmap",
         kJpegCallback,
         &WiaImgFmt_BMP,
         {"Decompressing Image Format = WiaImgFmt_BMP or WiaImgFmt_MEMORYBMP"}},
        {"JPEG callback as memory bitmap",
         kJpegCallback,
         &WiaImgFmt_MEMORYBMP,
         {"Decompressing Image Format = WiaImgFmt_BMP or WiaImgFmt_MEMORYBMP"}},
        {"JPEG callback as PNG", kJpegCallback, &WiaImgFmt_PNG, {}},
        {"TIFF file as TIFF", kTiffFile, &WiaImgFmt_TIFF, {}},
        {"TIFF file as bitmap",
         kTiffFile,
         &WiaImgFmt_BMP,
         {"Decompressing Image Format = WiaImgFmt_BMP"}},
        {"TIFF callback as TIFF", kTiffCallback, &WiaImgFmt_TIFF, {"Format = WiaImgFmt_TIFF"}},
        {"TIFF callback as memory bitmap",
         kTiffCallback,
         &WiaImgFmt_MEMORYBMP,
         {"Decompressing Image Format = WiaImgFmt_BMP or WiaImgFmt_MEMORYBMP"}},
        {"TIFF callback as PNG", kTiffCallback, &WiaImgFmt_PNG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool callback = c.entry == kJpegCallback || c.entry == kTiffCallback;
        const Bytes& picture = c.entry == kJpegFile || c.entry == kJpegCallback ? jpeg : tiffFile;
        // The medium has to agree with the entry point called below, which works on the transfer_
        // that this call fills.
        transfer(*c.format, 65536, true, callback ? TYMED_CALLBACK : TYMED_FILE);
        const auto size = static_cast<LONG>(picture.size());
        // A fresh capture per case, begun after the set-up, keeps the lines of one conversion from
        // being counted for the next.
        qvtrace::Capture trace;
        switch (c.entry) {
            case kJpegFile:
                // The results of the four calls are left aside because refused formats are among
                // the cases; the trace alone is judged.
                converter_.LoadJpegPicture(picture.data(), size, &transfer_);
                break;
            case kJpegCallback:
                converter_.LoadJpegPictureCB(picture.data(), size, &transfer_);
                break;
            case kTiffFile:
                converter_.LoadTiffPicture(picture.data(), size, &transfer_);
                break;
            case kTiffCallback:
                converter_.LoadTiffPictureCB(picture.data(), size, &transfer_);
                break;
        }
        // Comparing whole vectors checks the number and order of the lines as well as their texts.
        EXPECT_EQ(pathLines(trace), c.lines);
    }
}

}  // namespace
}  // namespace imagingtest
