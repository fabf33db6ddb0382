/*
 * Makes JPEGs with small, known damage, each paired with its undamaged source and with text of the
 * warning it should draw, and runs djpeg to get its verdict on such a file. The damage is done on
 * bytes: a walk over the markers gives offsets, and small helpers insert, erase or renumber at
 * those offsets in a copy. Because every edit works on a copy, offsets found in a source stay
 * valid for all the edits made from it. The djpeg run returns exit status, messages and pixels
 * together. Both parts work through files in the scratch directory.
 */
#include "tests/imaging/WarningJpegs.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace imagingtest {

namespace {

struct Marker {
    std::size_t at;  // of its 0xFF
    BYTE code;
};

// Every marker of a JPEG in file order, restart markers inside scans
// included.
std::vector<Marker> markersOf(const Bytes& jpeg) {
    std::vector<Marker> markers;
    // Starts behind the two bytes of the start marker, which is therefore not in the list.
    std::size_t at = 2;
    while (at + 1 < jpeg.size() && jpeg[at] == 0xFF) {
        const BYTE code = jpeg[at + 1];
        markers.push_back({at, code});
        // The end marker has no length field, and a file cut off here has no room for one.
        if (code == 0xD9 || at + 3 >= jpeg.size()) {
            break;
        }
        // The length counts its own two bytes but not the marker. Length bytes 00 43 mean 67, so
        // the next marker is 69 bytes on.
        at += 2 + static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (code != 0xDA) {
            continue;
        }
        // Entropy data runs to a marker that is neither a stuffed byte nor a
        // restart.
        for (; at + 1 < jpeg.size(); ++at) {
            if (jpeg[at] != 0xFF || jpeg[at + 1] == 0x00) {
                continue;
            }
            if (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7) {
                break;
            }
            // A restart marker has no length and the scan goes on behind it. The extra step skips
            // its code byte; any other marker ends the loop with at on its 0xFF, where the outer
            // loop takes over.
            markers.push_back({at, jpeg[at + 1]});
            ++at;
        }
    }
    return markers;
}

// The offsets with codes from first to last, both included, in file order. It throws instead of
// returning an empty list, so callers may use front() and back() directly.
std::vector<std::size_t> find(const Bytes& jpeg, BYTE first, BYTE last) {
    std::vector<std::size_t> found;
    for (const Marker& marker : markersOf(jpeg)) {
        if (marker.code >= first && marker.code <= last) {
            found.push_back(marker.at);
        }
    }
    if (found.empty()) {
        throw std::runtime_error("marker not found");
    }
    return found;
}

Bytes inserted(const Bytes& jpeg, std::size_t at, const Bytes& bytes) {
    Bytes edited = jpeg;
    edited.insert(edited.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    return edited;
}

// The range at to at + count has to lie inside the JPEG.
Bytes erased(const Bytes& jpeg, std::size_t at, std::size_t count) {
    Bytes edited = jpeg;
    edited.erase(edited.begin() + static_cast<long>(at),
                 edited.begin() + static_cast<long>(at + count));
    return edited;
}

// The restart markers renumbered by step (modulo 8).
Bytes renumbered(const Bytes& jpeg, int step) {
    Bytes edited = jpeg;
    for (const std::size_t at : find(jpeg, 0xD0, 0xD7)) {
        // The mask wraps the number: a step of 1 turns 0xD7 into 0xD0. The length does not change,
        // so the offsets hold throughout the loop.
        edited[at + 1] = static_cast<BYTE>(0xD0 + ((edited[at + 1] - 0xD0 + step) & 7));
    }
    return edited;
}

}  // namespace

std::vector<WarningJpeg> warningJpegs(const Scratch& scratch, int width, int height) {
    const Pixels pixels = testPixels(width, height, 5);
    const Bytes baseline = cjpeg(scratch, pixels, "");
    // A restart marker every two MCUs: several in each row of MCUs.
    const Bytes restarts = cjpeg(scratch, pixels, "-restart 2B");
    // DC in two steps, so that a refinement scan can come twice.
    std::ofstream(scratch.path("refined.txt"))
        << "0,1,2: 0-0, 0, 1;\n0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n"
           "0,1,2: 0-0, 1, 0;\n";
    const Bytes refined = cjpeg(scratch, pixels, "-scans '" + scratch.path("refined.txt") + "'");

    const std::vector<std::size_t> rst = find(restarts, 0xD0, 0xD7);
    // The cases below use the second and third restart marker and need data after them, so a
    // picture too small for that is refused here.
    if (rst.size() < 4) {
        throw std::runtime_error("too few restart markers");
    }
    // A sequential scan whose spectral selection and approximation bytes are
    // all 0, as some old writers left them.
    Bytes zeroScanParameters = baseline;
    const std::size_t sos = find(baseline, 0xDA, 0xDA).front();
    // The three bytes to clear are the last of the scan header. With three components its length
    // is 12, so sosEnd is sos + 14 and the bytes at sos + 11 to sos + 13 become 0.
    const std::size_t sosEnd = sos + 2 + (baseline[sos + 2] << 8 | baseline[sos + 3]);
    for (std::size_t i = sosEnd - 3; i < sosEnd; ++i) {
        zeroScanParameters[i] = 0;
    }
    // The last scan (the DC refinement) once more before the end marker.
    const std::size_t lastScan = find(refined, 0xDA, 0xDA).back();
    // Leaves out the two byte end marker, so the copy lands in front of it. A DC refinement scan
    // uses no Huffman table, so the bytes from its scan header on are enough.
    const std::size_t end = refined.size() - 2;
    Bytes twiceRefined = refined;
    twiceRefined.insert(twiceRefined.begin() + static_cast<long>(end),
                        refined.begin() + static_cast<long>(lastScan),
                        refined.begin() + static_cast<long>(end));

    // No byte is 0xFF, so none can be taken for the start of a marker, and the warning counts
    // exactly three.
    const Bytes stray = {0x01, 0x02, 0x03};
    // The expected texts are fragments. Where the restart number depends on the position, the text
    // stops at 0xd, which fits any of the eight.
    return {
        {"three stray bytes before the frame header", baseline,
         inserted(baseline, find(baseline, 0xC0, 0xC0).front(), stray),
         "3 extraneous bytes before marker 0xc0", true},
        {"stray bytes before a restart marker", restarts, inserted(restarts, rst[1], stray),
         "3 extraneous bytes before marker 0xd", true},
        {"restart markers numbered four places on", restarts, renumbered(restarts, 4),
         "found marker 0xd4 instead of RST0", true},
        {"sequential scan parameters all zero", baseline, zeroScanParameters,
         "Invalid SOS parameters for sequential JPEG", true},
        {"a refinement scan repeated", refined, twiceRefined, "Inconsistent progression sequence",
         true},
        {"no end marker", baseline, erased(baseline, baseline.size() - 2, 2),
         "Premature end of JPEG file", true},
        {"a restart marker missing", restarts, erased(restarts, rst[2], 2),
         "extraneous bytes before marker 0xd", false},
        {"restart markers numbered one place on", restarts, renumbered(restarts, 1),
         "found marker 0xd1 instead of RST0", false},
        {"a restart marker repeated", restarts,
         inserted(restarts, rst[2],
                  Bytes(restarts.begin() + static_cast<long>(rst[2]),
                        restarts.begin() + static_cast<long>(rst[2] + 2))),
         "premature end of data segment", false},
    };
}

// The file names are fixed, so each call overwrites the files of the one before. The status is
// handed back unchecked, because djpeg also exits with a non-zero code when it only warned.
DjpegRun djpegWarning(const Scratch& scratch, const Bytes& jpeg, int denominator) {
    writeFile(scratch.path("warning.jpg"), jpeg);
    const std::string command = "djpeg -pnm -scale 1/" + std::to_string(denominator) +
                                " -outfile '" + scratch.path("warning.pnm") + "' '" +
                                scratch.path("warning.jpg") + "' 2> '" +
                                scratch.path("warning.txt") + "'";
    DjpegRun result;
    const int status = std::system(command.c_str());
    // system() returns a wait status, not an exit code; -1 stands for a command that did not exit
    // normally.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes messages = readFile(scratch.path("warning.txt"));
    result.messages.assign(messages.begin(), messages.end());
    result.pixels = readPnm(scratch.path("warning.pnm"));
    return result;
}

}  // namespace imagingtest
