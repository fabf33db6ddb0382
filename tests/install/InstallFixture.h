// The tree as `scripts/install.sh --from BUILD PREFIX` lays it out in a
// scratch prefix, and its programs run from there the way a user would run
// them: from another working directory, with no build-tree path in the
// environment and, where this machine allows a private mount namespace, the
// source and build trees hidden under empty file systems. The dynamic
// loader records every file it loads, so a test can also see where each
// library and module came from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/install/Run.h"

namespace installtest {

namespace fs = std::filesystem;

// A scratch directory removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The options in help text as CLI11 and qvdisk print them: every name that
// begins with '-' in an option line ("  -o,--output TEXT", "  -h, --help").
std::vector<std::string> optionsInHelp(const std::string& help);
// The subcommands a CLI11 help text lists.
std::vector<std::string> commandsInHelp(const std::string& help);
// The lines of text, empty ones left out.
std::vector<std::string> linesOf(const std::string& text);

struct LoaderTrace {
    std::string text;                   // everything it wrote
    std::vector<std::string> files;     // each library or module mapped, canonical
    std::vector<std::string> programs;  // each program started, canonical
};

class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static const fs::path& prefix();
    static const fs::path& scratch();
    // Whether runs see the source and build trees hidden.
    static bool treesHidden();
    // The environment of a user's shell: PATH with the prefix's bin first,
    // a home, temporary and socket directory of the test's own.
    static std::vector<std::string> userEnvironment();
    // A program of the prefix (a bare name is looked up in its bin/) run as
    // described above, from the scratch directory; settings ("NAME=value")
    // are added to the user's environment or replace what it has.
    static Result runInstalled(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& settings = {});
    // What the dynamic loader did during the last runInstalled.
    static LoaderTrace loaderTrace();
    // What makes qvcam use its sample camera: --simulator where the program
    // has it, nothing where that is what it does without --port.
    static std::vector<std::string> sampleCamera(const fs::path& qvcam);
};

}  // namespace installtest
