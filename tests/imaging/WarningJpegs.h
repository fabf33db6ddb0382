// Real JPEG files that make libjpeg warn: cjpeg's pictures with a few bytes
// edited, each as djpeg sees it. Some warnings leave every row as the data
// says (djpeg's pixels are those of the unedited picture); after others the
// library makes rows up or moves them.
#pragma once

#include <string>
#include <vector>

#include "tests/imaging/PictureTools.h"

namespace imagingtest {

struct WarningJpeg {
    const char* what;
    Bytes original;       // as cjpeg wrote it
    Bytes edited;         // the file that makes libjpeg warn
    const char* warning;  // part of djpeg's message for edited
    bool whole;           // every row decodes from the data
};

// The edited pictures of width × height (at least 48 × 32): stray bytes
// before a marker, restart markers out of sequence, missing or repeated, odd
// scan parameters of a sequential picture, a repeated refinement scan, a
// missing end marker.
std::vector<WarningJpeg> warningJpegs(const Scratch& scratch, int width, int height);

// djpeg's decoding as it ends: its exit status (2 after a warning), what it
// wrote to its error output, and the pixels.
struct DjpegRun {
    int status = -1;
    std::string messages;
    Pixels pixels;
};
DjpegRun djpegWarning(const Scratch& scratch, const Bytes& jpeg, int denominator = 1);

}  // namespace imagingtest
