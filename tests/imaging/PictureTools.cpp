/*
 * Makes the sample pictures for the imaging tests and decodes them by independent means, running
 * command line tools on files in a scratch directory. Pixels go out as a PNM file, a tool converts
 * it, and the result is read back as bytes. The file names inside a Scratch are fixed, so each
 * call overwrites what an earlier one left and two threads must not share a Scratch. A tool that
 * fails raises an exception. The last helpers count open descriptors and measure the memory growth
 * of work done in a child process.
 */
#include "tests/imaging/PictureTools.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace imagingtest {

// mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer, and
// the pattern is the finished path afterwards.
Scratch::Scratch() {
    std::string pattern = ::testing::TempDir() + "/qvimaging-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no scratch directory");
    }
    directory_ = pattern;
}

Scratch::~Scratch() {
    run("rm -rf '" + directory_ + "'");
}

// A file that cannot be opened gives empty bytes and no error.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so a tool started next finds
// the complete file.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// The command goes through the shell, which is what makes the quotes and redirections work. A tool
// that is not installed also counts as a failure.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A keep beyond the size returns the whole input.
Bytes headBytes(const Scratch& scratch, const Bytes& bytes, std::size_t keep) {
    writeFile(scratch.path("whole.bin"), bytes);
    if (!run("head -c " + std::to_string(keep) + " '" + scratch.path("whole.bin") + "' > '" +
             scratch.path("cut.bin") + "'")) {
        throw std::runtime_error("head failed");
    }
    return readFile(scratch.path("cut.bin"));
}

std::vector<CutJpeg> cutJpegs(const Scratch& scratch, int width, int height) {
    const Pixels pixels = testPixels(width, height, 3);
    const Bytes baseline = cjpeg(scratch, pixels, "");
    const Bytes progressive = cjpeg(scratch, pixels, "-progressive");
    const Bytes restarts = cjpeg(scratch, pixels, "-restart 1");
    const Bytes arithmetic = cjpeg(scratch, pixels, "-arithmetic");
    // Sequential, each colour component in a scan of its own: every row is
    // out once the first scan is in, the later scans fill in the colours.
    std::ofstream(scratch.path("components.txt")) << "0;\n1;\n2;\n";
    const Bytes componentScans =
        cjpeg(scratch, pixels, "-scans '" + scratch.path("components.txt") + "'");
    // The start of the last scan of a picture.
    const auto lastScanOf = [](const Bytes& jpeg) {
        std::size_t at = jpeg.size() - 2;
        while (at > 0 && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)) {
            --at;
        }
        return at;
    };
    const std::size_t lastScan = lastScanOf(progressive);
    const std::size_t lastComponent = lastScanOf(componentScans);
    // The end marker is the last two bytes, FF D9.
    const auto withoutEnd = [&](const Bytes& jpeg) {
        return headBytes(scratch, jpeg, jpeg.size() - 2);
    };
    // The cut inside the last component lies halfway between the start of its scan and the end of
    // the file: a scan at 900 in a file of 1200 bytes is cut at 1050.
    return {
        {"baseline lacking its end marker", baseline, withoutEnd(baseline), true},
        {"progressive lacking its end marker", progressive, withoutEnd(progressive), true},
        {"restart markers, lacking the end marker", restarts, withoutEnd(restarts), true},
        {"baseline cut in its last rows", baseline,
         headBytes(scratch, baseline, baseline.size() * 9 / 10), false},
        {"progressive cut before its last scan", progressive,
         headBytes(scratch, progressive, lastScan), false},
        {"arithmetic coding lacking its end marker", arithmetic, withoutEnd(arithmetic), false},
        {"components in scans of their own, cut inside the last", componentScans,
         headBytes(scratch, componentScans, (lastComponent + componentScans.size()) / 2), false},
        {"components in scans of their own, cut before the last", componentScans,
         headBytes(scratch, componentScans, lastComponent), false},
    };
}

// The same size and seed always give the same picture, so expected values can be computed again at
// will.
Pixels testPixels(int width, int height, int seed) {
    Pixels pixels{width, height, 3, Bytes(static_cast<size_t>(width) * height * 3)};
    std::uint32_t random = 0x9E3779B9u * static_cast<std::uint32_t>(seed + 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            random = random * 1664525u + 1013904223u;
            // The top five bits give 0 to 31, so the grain runs from -16 to 15.
            const int grain = static_cast<int>(random >> 27) - 16;
            BYTE* p = pixels.samples.data() + (static_cast<size_t>(y) * width + x) * 3;
            // Red rises from left to right and green from top to bottom, with opposite grain. At
            // width 20, x = 10 gives 127, and a grain of 5 makes it 132. The clamp keeps the edges
            // from wrapping around.
            p[0] = static_cast<BYTE>(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = static_cast<BYTE>(std::clamp(y * 255 / height - grain, 0, 255));
            // Blue is a chequerboard of 16 pixel squares with the values 40 and 200; a seed of the
            // other parity swaps them.
            p[2] = static_cast<BYTE>(((x / 16 + y / 16 + seed) % 2) * 160 + 40);
        }
    }
    return pixels;
}

void writePnm(const std::string& path, const Pixels& pixels) {
    std::ostringstream header;
    header << (pixels.channels == 1 ? "P5" : "P6") << "\n"
           << pixels.width << " " << pixels.height << "\n255\n";
    const std::string text = header.str();
    Bytes bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), pixels.samples.begin(), pixels.samples.end());
    writeFile(path, bytes);
}

Pixels readPnm(const std::string& path) {
    const Bytes bytes = readFile(path);
    Pixels pixels;
    // The first 64 bytes are enough for the short header that the tools write, and spare a text
    // copy of all the samples.
    std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    std::istringstream in(text);
    std::string magic;
    int maximum = 0;
    in >> magic >> pixels.width >> pixels.height >> maximum;
    if ((magic != "P5" && magic != "P6") || maximum != 255) {
        throw std::runtime_error("not a PNM file: " + path);
    }
    pixels.channels = magic == "P5" ? 1 : 3;
    // Exactly one whitespace byte separates the header from the samples. For "P6", "20 10" and
    // "255" on lines of their own, reading stops at 12 and the samples start at 13.
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    const size_t size = static_cast<size_t>(pixels.width) * pixels.height * pixels.channels;
    if (bytes.size() < start + size) {
        throw std::runtime_error("short PNM file: " + path);
    }
    pixels.samples.assign(bytes.begin() + static_cast<long>(start),
                          bytes.begin() + static_cast<long>(start + size));
    return pixels;
}

// The switches go into the command unquoted, so one string can carry several of them.
Bytes cjpeg(const Scratch& scratch, const Pixels& pixels, const std::string& switches) {
    writePnm(scratch.path("in.pnm"), pixels);
    if (!run("cjpeg " + switches + " -outfile '" + scratch.path("out.jpg") + "' '" +
             scratch.path("in.pnm") + "'")) {
        throw std::runtime_error("cjpeg failed: " + switches);
    }
    return readFile(scratch.path("out.jpg"));
}

// Builds a progressive JPEG with exactly the given number of scans by having cjpeg write four and
// repeating the last one. Four is therefore the least it can make.
Bytes progressiveWithScans(const Scratch& scratch, const Pixels& pixels, int scans) {
    if (scans < 4) {
        throw std::invalid_argument("scans");
    }
    // The first scan holds the DC coefficients of all three components. The AC coefficients follow
    // in one scan per component, because a progressive AC scan may hold only one.
    std::ofstream(scratch.path("scans.txt"))
        << "0,1,2: 0-0, 0, 0;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
    const Bytes four = cjpeg(scratch, pixels, "-scans '" + scratch.path("scans.txt") + "'");
    // Walk the markers: the last scan's group is the tables right before its
    // start of scan, the scan header and its entropy-coded data.
    std::size_t at = 2;
    std::size_t groupStart = 0;
    std::size_t groupEnd = 0;
    std::size_t tablesStart = 0;
    bool inTables = false;
    while (at + 4 <= four.size() && four[at] == 0xFF && four[at + 1] != 0xD9) {
        const BYTE marker = four[at + 1];
        // The length is big-endian and counts its own two bytes but not the marker: a segment at
        // 100 with length 31 ends at 133.
        const std::size_t length = static_cast<std::size_t>(four[at + 2] << 8 | four[at + 3]);
        std::size_t end = at + 2 + length;
        if (marker == 0xC4 && !inTables) {
            tablesStart = at;
            inTables = true;
        }
        if (marker == 0xDA) {
            // Entropy data runs to the next marker that is no stuffed byte.
            while (end + 1 < four.size() && !(four[end] == 0xFF && four[end + 1] != 0x00)) {
                ++end;
            }
            // Each scan overwrites the group of the one before, so the last scan's group remains
            // after the loop. Tables count as part of it only if they directly precede the scan
            // header.
            groupStart = inTables ? tablesStart : at;
            groupEnd = end;
            inTables = false;
        } else if (marker != 0xC4) {
            inTables = false;
        }
        at = end;
    }
    if (groupEnd == 0) {
        throw std::runtime_error("no scan found");
    }
    // A repeated scan of fully refined coefficients is a valid progression:
    // it decodes to the same coefficients again.
    Bytes jpeg(four.begin(), four.begin() + static_cast<long>(groupEnd));
    // Asking for 10 scans appends six copies. The bytes taken from the original stop before its
    // end marker, so a new one has to be added after the copies.
    for (int i = 4; i < scans; ++i) {
        jpeg.insert(jpeg.end(), four.begin() + static_cast<long>(groupStart),
                    four.begin() + static_cast<long>(groupEnd));
    }
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

// A denominator of 1 decodes at full size, 2 at half. A grey JPEG comes back with one channel,
// which bgrRows also accepts.
Pixels djpeg(const Scratch& scratch, const Bytes& jpeg, int denominator) {
    writeFile(scratch.path("oracle.jpg"), jpeg);
    if (!run("djpeg -pnm -scale 1/" + std::to_string(denominator) + " -outfile '" +
             scratch.path("oracle.pnm") + "' '" + scratch.path("oracle.jpg") + "'")) {
        throw std::runtime_error("djpeg failed");
    }
    return readPnm(scratch.path("oracle.pnm"));
}

namespace {

// With no switches the file is returned as it was made; otherwise tiffcp writes it again with the
// compression or layout asked for.
Bytes copiedByTiffcp(const Scratch& scratch, const std::string& made,
                     const std::string& tiffcpSwitches) {
    if (tiffcpSwitches.empty()) {
        return readFile(made);
    }
    const std::string copied = scratch.path("copied.tif");
    if (!run("tiffcp " + tiffcpSwitches + " '" + made + "' '" + copied + "'")) {
        throw std::runtime_error("tiffcp failed: " + tiffcpSwitches);
    }
    return readFile(copied);
}

}  // namespace

// The caller's switches come after "-compress none" and can therefore override it. The "tiff:"
// prefix fixes the output format whatever the file is called.
Bytes tiff(const Scratch& scratch, const Pixels& pixels, const std::string& convertSwitches,
           const std::string& tiffcpSwitches) {
    writePnm(scratch.path("in.pnm"), pixels);
    const std::string made = scratch.path("made.tif");
    if (!run("convert-im6.q16 '" + scratch.path("in.pnm") + "' -compress none " + convertSwitches +
             " 'tiff:" + made + "' 2>/dev/null")) {
        throw std::runtime_error("convert failed: " + convertSwitches);
    }
    return copiedByTiffcp(scratch, made, tiffcpSwitches);
}

Bytes ppm2tiff(const Scratch& scratch, const Pixels& pixels, const std::string& switches,
               const std::string& tiffcpSwitches) {
    writePnm(scratch.path("in.pnm"), pixels);
    const std::string made = scratch.path("made.tif");
    if (!run("ppm2tiff -c none " + switches + " '" + scratch.path("in.pnm") + "' '" + made + "'")) {
        throw std::runtime_error("ppm2tiff failed: " + switches);
    }
    return copiedByTiffcp(scratch, made, tiffcpSwitches);
}

// Rows are packed without padding, so they match bitmap rows only where width * 3 is a multiple of
// four. Bottom-up, row 0 of a picture 10 high lands in place 9. Grey samples are repeated in all
// three channels.
Bytes bgrRows(const Pixels& pixels, bool bottomUp) {
    const size_t rowBytes = static_cast<size_t>(pixels.width) * 3;
    Bytes rows(rowBytes * pixels.height);
    for (int y = 0; y < pixels.height; ++y) {
        const int place = bottomUp ? pixels.height - 1 - y : y;
        BYTE* out = rows.data() + place * rowBytes;
        for (int x = 0; x < pixels.width; ++x) {
            const BYTE* in = pixels.samples.data() +
                             (static_cast<size_t>(y) * pixels.width + x) * pixels.channels;
            const bool grey = pixels.channels == 1;
            out[x * 3 + 0] = grey ? in[0] : in[2];
            out[x * 3 + 1] = grey ? in[0] : in[1];
            out[x * 3 + 2] = in[0];
        }
    }
    return rows;
}

// The count includes the entries "." and ".." and the descriptor of the listing itself, so only
// the difference between two counts means anything.
int openDescriptors() {
    int count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr) {
            ++count;
        }
        closedir(directory);
    }
    return count;
}

const Bytes kHugeProgressiveHeader = {0xff, 0xd8, 0xff, 0xff, 0xc2, 0x00, 0x11, 0x08, 0x7e,
                                      0x08, 0xfa, 0xef, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
                                      0x01, 0x03, 0x11, 0x01, 0xff, 0xda, 0x00, 0x0c, 0x03,
                                      0x01, 0x00, 0x02, 0x12, 0x03, 0x00, 0x00, 0xff, 0xd8};

namespace {

// The kernel's peak never goes down within a process, so an earlier large allocation would hide a
// later one. runInChild avoids this by measuring in a new process.
long peakVirtualKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0) {
            return std::stol(line.substr(7));
        }
    }
    return -1;
}

}  // namespace

// Work runs on a copy of the caller's memory: nothing it changes is seen by the caller, and only
// the ChildRun comes back. Any failure on the way gives a default ChildRun.
ChildRun runInChild(const std::function<long()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const long before = peakVirtualKiB();
        ChildRun run;
        run.result = work();
        run.peakGrowthKiB = peakVirtualKiB() - before;
        // _exit skips the exit handlers and the flushing of buffers inherited from the parent,
        // which would otherwise run or print twice. The exit code reports whether the whole result
        // went into the pipe.
        _exit(::write(ends[1], &run, sizeof run) == sizeof run ? 0 : 1);
    }
    ::close(ends[1]);
    ChildRun run;
    // The parent has closed its own writing end by now, so a child that dies without writing gives
    // end of file here and not an endless wait.
    if (child < 0 || ::read(ends[0], &run, sizeof run) != sizeof run) {
        run = {};
    }
    ::close(ends[0]);
    int status = 0;
    // Waiting also reaps the child. A crash or a nonzero exit discards even a result that was read
    // completely.
    if (child > 0 &&
        (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        run = {};
    }
    return run;
}

}  // namespace imagingtest
