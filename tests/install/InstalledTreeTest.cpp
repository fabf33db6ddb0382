// The installed tree: every piece in its place, libraries and modules found
// relative to the programs, and the programs working with the build trees out
// of reach.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/InstallFixture.h"

namespace installtest {
namespace {

// True only for a regular file, reached through symbolic links if need be, whose owner may execute
// it. A path that cannot be examined counts as not executable.
bool executable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// Compared with the whole content of bin/, so a program added to or dropped from the installation
// has to be changed here too.
const std::vector<std::string> kPrograms = {"qvcam", "qvcamsim", "qvdisk"};

TEST_F(InstalledTree, PutsEveryPieceInItsPlace) {
    struct Piece {
        const char* path;
        bool runnable;
    };
    const Piece pieces[] = {
        {"bin/qvcam", true},
        {"bin/qvcamsim", true},
        {"bin/qvdisk", true},
        {"lib/qv/qvusbbridge", true},
        {"lib/qv/QvWiaZph.dll", false},
        {"lib/qv/wiaservc.dll", false},
        {"lib/qv/libqvwin32.so", false},
        {"lib/qv/libqvtrace.so", false},
        {"share/man/man1/qvcam.1", false},
        {"share/man/man1/qvcamsim.1", false},
        {"share/man/man1/qvdisk.1", false},
        {"share/bash-completion/completions/qvcam", false},
        {"share/bash-completion/completions/qvdisk", false},
    };
    // The checks do not stop at the first failure, so one run names every missing piece. The mode
    // is examined only where runnable is set; a library that happens to be executable passes.
    for (const Piece& piece : pieces) {
        const fs::path path = prefix() / piece.path;
        EXPECT_TRUE(fs::is_regular_file(path)) << piece.path;
        if (piece.runnable) {
            EXPECT_TRUE(executable(path)) << piece.path << " cannot be run";
        }
    }
    // Only the user's programs on PATH: no test or helper program.
    std::set<std::string> onPath;
    for (const auto& entry : fs::directory_iterator(prefix() / "bin")) {
        onPath.insert(entry.path().filename().string());
    }
    EXPECT_EQ(onPath, std::set<std::string>(kPrograms.begin(), kPrograms.end()));
}

// Checks the search path twice: as recorded in each binary, read with readelf, and as it works
// out, by letting ldd resolve the libraries.
TEST_F(InstalledTree, FindsItsLibrariesRelativeToItself) {
    struct Binary {
        const char* path;
        const char* runpath;
    };
    const Binary binaries[] = {
        {"bin/qvcam", "$ORIGIN/../lib/qv"},  {"bin/qvcamsim", "$ORIGIN/../lib/qv"},
        {"bin/qvdisk", "$ORIGIN/../lib/qv"}, {"lib/qv/qvusbbridge", "$ORIGIN"},
        {"lib/qv/QvWiaZph.dll", "$ORIGIN"},  {"lib/qv/wiaservc.dll", "$ORIGIN"},
        {"lib/qv/libqvwin32.so", "$ORIGIN"}, {"lib/qv/libqvtrace.so", "$ORIGIN"},
    };
    // Group 1 is the kind of entry and group 3 the path, so "(RUNPATH)  Library runpath:
    // [$ORIGIN]" becomes "RUNPATH $ORIGIN". The older RPATH is matched as well so that it turns up
    // in found and fails the comparison, rather than passing for a missing entry.
    static const std::regex runpath(R"(\((RUNPATH|RPATH)\)\s+Library r(un)?path: \[(.*)\])");
    for (const Binary& binary : binaries) {
        const fs::path path = prefix() / binary.path;
        const Result dynamic = run({{"readelf", "-d", path.string()}, userEnvironment()});
        ASSERT_EQ(dynamic.exitCode, 0) << binary.path << dynamic.err;
        std::vector<std::string> found;
        for (const std::string& line : linesOf(dynamic.out)) {
            std::smatch match;
            if (std::regex_search(line, match, runpath)) {
                found.push_back(match.str(1) + " " + match.str(3));
            }
        }
        // A library without dependencies of ours may have no search path at all.
        if (!found.empty() || std::string(binary.runpath) != "$ORIGIN") {
            // Comparing whole vectors demands exactly one entry, of the RUNPATH kind. For the
            // programs in bin/ an empty list fails here too, because their expected path is not
            // plain $ORIGIN.
            EXPECT_EQ(found, std::vector<std::string>{std::string("RUNPATH ") + binary.runpath})
                << binary.path;
        }
        // The build tree is visible to ldd here, so a library picked up from there would not be
        // "not found" but would show its path; hence the second check on the same output.
        const Result libraries = run({{"ldd", path.string()}, userEnvironment()});
        EXPECT_EQ(libraries.out.find("not found"), std::string::npos) << binary.path << ":\n"
                                                                      << libraries.out;
        EXPECT_EQ(libraries.out.find(QV_BUILD_DIR), std::string::npos) << binary.path << ":\n"
                                                                       << libraries.out;
    }
}

// Each case is judged by its exit code, its output and the loader's trace. The trace shows that
// the installed files were the ones used, which the output alone could not tell when the trees
// cannot be hidden.
TEST_F(InstalledTree, ProgramsRunWithTheBuildTreesOutOfReach) {
    struct Case {
        std::vector<std::string> arguments;
        bool sampleCamera;  // the sample camera's options go after the program name
        int exitCode;
        const char* printed;  // in the standard output
        const char* loaded;   // a file of the prefix it must have loaded or started
    };
#if defined(QV_TRACING)
    const char* const diskLoads = "lib/qv/libqvtrace.so";  // the trace sink it shares
#else
    const char* const diskLoads =
        "bin/qvdisk";  // tracing compiled away: it needs no library of ours
#endif
    const std::vector<Case> cases = {
        {{"qvcam", "list"}, true, 0, "IMG00004", "lib/qv/QvWiaZph.dll"},
        {{"qvcam", "list", "--json"}, true, 0, "\"name\": \"IMG00001\"", "lib/qv/wiaservc.dll"},
        // No camera there, but the stand-in found and started the bridge beside it.
        {{"qvcam", "--port", "usb:250:250", "list"}, false, 1, "", "lib/qv/qvusbbridge"},
        {{"qvdisk", "inquiry"}, false, 0, "QVDSKPD", diskLoads},
        {{"qvdisk", "verify"}, false, 0, "", diskLoads},
        {{"qvcamsim", "--help"}, false, 0, "usage: qvcamsim", "bin/qvcamsim"},
        {{"qvdisk", "--help"}, false, 0, "usage: qvdisk", "bin/qvdisk"},
    };
    // Asked once before the loop, since it runs qvcam for its help text.
    const std::vector<std::string> sample = sampleCamera(prefix() / "bin" / "qvcam");
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        if (c.sampleCamera) {
            // With "--simulator" as the sample option, "qvcam list --json" becomes "qvcam
            // --simulator list --json": the option stands before the subcommand.
            arguments.insert(arguments.begin() + 1, sample.begin(), sample.end());
        }
        std::string line;
        for (const std::string& word : arguments) {
            line += word + " ";
        }
        const Result result = runInstalled(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << line << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find(c.printed), std::string::npos) << line << "\n" << result.out;
        // Has to be read before the next case, whose run empties the trace folder.
        const LoaderTrace trace = loaderTrace();
        const std::string expected = fs::weakly_canonical(prefix() / c.loaded).string();
        // The expected file may be a library, listed under files, or a program such as
        // bin/qvcamsim, listed under programs, so both lists are counted.
        const bool found = std::count(trace.files.begin(), trace.files.end(), expected) +
                               std::count(trace.programs.begin(), trace.programs.end(), expected) >
                           0;
        EXPECT_TRUE(found) << line << ": " << c.loaded << " not loaded\n" << trace.text;
        // Searches the whole text and not just the loaded files, because the loader also logs the
        // places it merely tries. A leftover search path into the build tree fails even if nothing
        // was found there.
        EXPECT_EQ(trace.text.find(QV_BUILD_DIR), std::string::npos) << line << "\n" << trace.text;
        // The closing slash limits the match to paths inside the source tree; a neighbouring
        // directory whose name only begins the same way does not count.
        EXPECT_EQ(trace.text.find(QV_SOURCE_DIR "/"), std::string::npos) << line;
    }
}

// Fetches every sample picture with the installed qvcam and has djpeg decode each one in full, so
// that a damaged file fails even though the download reported success.
TEST_F(InstalledTree, DownloadsPicturesThatDecode) {
    std::vector<std::string> arguments = {"qvcam"};
    const std::vector<std::string> sample = sampleCamera(prefix() / "bin" / "qvcam");
    arguments.insert(arguments.end(), sample.begin(), sample.end());
    const fs::path out = scratch() / "work" / "pictures";
    arguments.insert(arguments.end(), {"get", "--all", "-q", "-o", out.string()});
    const Result result = runInstalled(arguments);
    // Stops here on failure, as the folder listed below may then not exist and directory_iterator
    // would throw.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().filename().string().front() == '.') {
            continue;  // the folder's record of what was fetched
        }
        names.push_back(entry.path().filename().string());
        // djpeg also exits with a nonzero status (2) after a mere warning, so a picture that
        // decodes with complaints fails as well. The pixels themselves are not needed.
        const Result decoded =
            run({{"djpeg", "-outfile", "/dev/null", entry.path().string()}, userEnvironment()});
        EXPECT_EQ(decoded.exitCode, 0) << entry.path() << decoded.err;
    }
    // A directory is listed in no particular order, so the names are sorted before the comparison,
    // which then catches missing and surplus pictures alike.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG00001.jpg", "IMG00002.jpg", "IMG00003.jpg",
                                               "IMG00004.jpg"}));
    // The scratch directory is shared by the whole suite, so the pictures are cleared away for
    // whatever runs next.
    fs::remove_all(out);
}

}  // namespace
}  // namespace installtest
