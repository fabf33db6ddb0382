// qvdisk's command line, parsed with CLI11: the disk image, -q, and one
// command with its words. The usage and the help are worded here only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/qvdisk/BlockInput.h"
#include "host/qvdisk/nbd/NbdServer.h"

namespace qvdisk {

struct ServeOptions {
    nbd::Endpoint endpoint;
    bool readOnly = false;
    std::string exportName = "qvdisk";
};

struct Options {
    std::optional<std::string> image;  // none: a sample image for the run
    bool quiet = false;                // no progress bar, no start-up lines
    std::string command;
    std::uint32_t lba = 0;    // read, write
    std::uint32_t count = 0;  // read
    std::string file;         // read: -o; write: -i
    ServeOptions serve;
    // Made ready before the driver starts: write's input, checked whole,
    // and serve's stop signals, taken before any thread starts.
    std::shared_ptr<BlockInput> input;
    int stopSignals = -1;
};

// The options, or the exit code when the run ends here: 0 after -h or
// --help (1 when the help could not be written), 2 after a usage error
// (the usage already on standard error).
struct Parsed {
    std::optional<Options> options;
    int exitCode = 0;
};

Parsed parseCommandLine(int argc, char** argv);

// A number of blocks as the command line gives it: decimal, 0x hexadecimal
// or 0 octal, up to 2^32 - 1.
std::optional<std::uint32_t> parseNumber(const std::string& text);

// The usage on standard error; returns the exit code of a usage error.
int usage();

}  // namespace qvdisk
