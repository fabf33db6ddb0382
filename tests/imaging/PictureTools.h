// Real pictures for the imaging tests, made and read by independent tools:
// cjpeg and convert-im6.q16 write them, tiffcp rewrites TIFF files, and
// djpeg decodes JPEG pictures as the oracle the driver's rows must equal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace imagingtest {

using Bytes = std::vector<BYTE>;

// Pixels as a tool wrote or read them: rows top-down, 1 (grey) or 3 (red,
// green, blue) samples per pixel.
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 3;
    Bytes samples;
};

// A directory of its own for one test, removed with everything in it.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return directory_ + "/" + name; }

private:
    std::string directory_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
// Runs a shell command; true when it ends with status 0.
bool run(const std::string& command);

// A deterministic colour picture: gradients, bars and grain.
Pixels testPixels(int width, int height, int seed = 0);
void writePnm(const std::string& path, const Pixels& pixels);
Pixels readPnm(const std::string& path);

// The pixels as a JPEG made by cjpeg with the given switches.
Bytes cjpeg(const Scratch& scratch, const Pixels& pixels, const std::string& switches);
// A progressive colour JPEG of exactly scans scans (at least 4): cjpeg's
// picture of one DC scan and one full AC scan per component, whose last scan
// is repeated (cjpeg itself writes at most 100 scans).
Bytes progressiveWithScans(const Scratch& scratch, const Pixels& pixels, int scans);
// djpeg's decoding of a JPEG, reduced by 1/denominator.
Pixels djpeg(const Scratch& scratch, const Bytes& jpeg, int denominator = 1);
// An uncompressed TIFF of the pixels made by convert-im6.q16 with the given
// switches, then rewritten by tiffcp with its switches (none: left as made).
Bytes tiff(const Scratch& scratch, const Pixels& pixels, const std::string& convertSwitches,
           const std::string& tiffcpSwitches = "");
// The same made by libtiff's ppm2tiff, which writes a LONG ImageWidth.
Bytes ppm2tiff(const Scratch& scratch, const Pixels& pixels, const std::string& switches,
               const std::string& tiffcpSwitches = "");

// The first keep bytes of a file, as head -c cuts them.
Bytes headBytes(const Scratch& scratch, const Bytes& bytes, std::size_t keep);

// A JPEG cut short on purpose, and whether every row is still in it.
struct CutJpeg {
    const char* what;
    Bytes whole;
    Bytes cut;
    bool complete;  // only the end marker (and padding) is missing
};
// Cut JPEGs of width × height made by cjpeg: baseline, progressive and with
// restart markers lacking only their end marker; a baseline cut in its last
// rows, a progressive one cut before its last scan, an arithmetic-coded
// one lacking its end marker (which cannot tell lost data from a lost end),
// and a sequential one of a scan per colour component cut inside and
// before its last scan (its rows are all out before the last scan comes).
std::vector<CutJpeg> cutJpegs(const Scratch& scratch, int width, int height);

// The driver's bitmap rows for pixels: blue, green, red, width × 3 bytes per
// row, no padding; grey samples appear in all three.
Bytes bgrRows(const Pixels& pixels, bool bottomUp);

// Open file descriptors of this process.
int openDescriptors();

// 36 bytes: a progressive JPEG header claiming 64239 x 32264 pixels, then
// nothing. A progressive picture needs coefficient buffers for all of it
// (about 6 GB) before its first row.
extern const Bytes kHugeProgressiveHeader;

// What work returned in a child process, and how far the child's peak
// address space grew while it ran, in KiB (-1 when the child failed).
struct ChildRun {
    long result = -1;
    long peakGrowthKiB = -1;
};
ChildRun runInChild(const std::function<long()>& work);

}  // namespace imagingtest
