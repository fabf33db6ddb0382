// qvcam's command line, parsed with CLI11: the command and its options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/qvcam/camera/CameraConnection.h"

namespace qvcam {

// get -o -: the picture to standard output.
inline constexpr char kStandardOutput[] = "-";

struct Options {
    std::string command;     // ports, list, info, get, thumbs, delete, mount or unmount
    std::string port;        // empty: $QVCAM_PORT, else the one camera found
    bool simulator = false;  // the built-in simulator with its sample pictures
    bool verbose = false;    // each step and its time on standard error
    bool quiet = false;
    bool json = false;
    std::vector<std::string> names;
    bool all = false;
    std::string outDir = ".";
    TransferFormat format = TransferFormat::Jpeg;
    std::string formatName = "jpeg";
    bool skipExisting = false;
    bool force = false;  // replace files at names from the user's --name
    std::string pattern = "%n";
    // --name was given: a name it makes that is taken is the user's to
    // settle; the default name moves on to NAME-2.jpg instead.
    bool patternGiven = false;
    bool yes = false;
    std::string mountDir;  // mount and unmount
    bool foreground = false;
    bool allowDelete = false;
    unsigned cacheMib = 256;  // mount: finished files kept in memory
    // get, thumbs and delete: capture dates ("YYYY-MM-DD[ HH:MM[:SS]]") that
    // bound the selection; empty when not given.
    std::string since;
    std::string until;
    bool newOnly = false;      // get --new: only pictures no earlier get brought here
    bool deleteAfter = false;  // get --delete: each picture deleted once its file is safe
    bool once = false;         // import --once: one camera, then exit
};

// The options, or the exit code when the run ends here: 0 after --help,
// help or --version, 2
// after a usage error (its line and a hint already on standard error).
struct Parsed {
    std::optional<Options> options;
    int exitCode = 0;
};

Parsed parseCommandLine(int argc, char** argv);

// The number of single-letter insertions, deletions, substitutions and
// swaps of two neighbouring letters that make a into b.
std::size_t editDistance(const std::string& a, const std::string& b);

}  // namespace qvcam
