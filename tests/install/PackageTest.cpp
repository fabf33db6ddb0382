// The Debian package as a maintainer builds it (scripts/package.sh:
// dpkg-buildpackage on a copy of the source tree, then lintian), then a life
// in a scratch root: installed by dpkg, the sample camera listed by the
// installed qvcam, purged with nothing left behind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/install/InstallFixture.h"

namespace installtest {
namespace {

struct Built {
    Result build;
    Result lintian;    // failing on errors and warnings
    Result overrides;  // what it would have said, with the overrides' reasons
    fs::path deb;
    fs::path dbgsym;
};

class PackageTest : public InstalledTree {
protected:
    static void SetUpTestSuite() {
        InstalledTree::SetUpTestSuite();
        built() = std::make_unique<Built>(buildPackage());
    }
    static void TearDownTestSuite() {
        built().reset();
        InstalledTree::TearDownTestSuite();
    }

    void SetUp() override {
        ASSERT_EQ(built()->build.exitCode, 0) << built()->build.out << built()->build.err;
        ASSERT_FALSE(built()->deb.empty()) << built()->build.out;
        deb_ = built()->deb;
    }

    static std::unique_ptr<Built>& built() {
        static std::unique_ptr<Built> instance;
        return instance;
    }

    // The packages scripts/package.sh built from the source tree (the test
    // package_build, which ctest runs first), or builds now when they are
    // not there (a run by hand); and lintian's word on them.
    static Built buildPackage() {
        Built result;
        const fs::path out = QV_PACKAGE_DIR;
        const auto made = [&] {
            if (!fs::is_directory(out)) {
                return false;
            }
            const fs::directory_iterator files(out);
            return std::any_of(begin(files), end(files), [](const fs::directory_entry& entry) {
                return entry.path().extension() == ".changes";
            });
        };
        if (!made()) {
            result.build = run({{QV_SOURCE_DIR "/scripts/package.sh", out.string()},
                                inheritedEnvironment({}),
                                scratch().string(),
                                std::chrono::seconds(1500)});
        } else {
            result.build.exitCode = 0;
        }
        if (!fs::is_directory(out)) {
            return result;
        }
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qvdrivers-dbgsym_", 0) == 0) {
                result.dbgsym = entry.path();
            } else if (entry.path().extension() == ".deb") {
                result.deb = entry.path();
            } else if (entry.path().extension() == ".changes") {
                const auto lintian = [&](const std::string& option) {
                    return run({{"lintian", option, entry.path().string()},
                                inheritedEnvironment({}),
                                out.string(),
                                std::chrono::seconds(300)});
                };
                result.lintian = lintian("--fail-on=error,warning");
                result.overrides = lintian("--show-overrides");
            }
        }
        return result;
    }

    // dpkg on root as its administrative directory's owner would run it. The
    // scratch root holds no shell, so maintainer scripts, were there any, run
    // outside it, with an ldconfig that does nothing in place of the
    // machine's own.
    Result dpkg(const fs::path& root, std::vector<std::string> arguments) const {
        const fs::path tools = scratch() / "dpkg-tools";
        if (!fs::exists(tools / "ldconfig")) {
            fs::create_directories(tools);
            std::FILE* stub = std::fopen((tools / "ldconfig").c_str(), "w");
            EXPECT_NE(stub, nullptr);
            std::fputs("#!/bin/sh\nexit 0\n", stub);
            std::fclose(stub);
            fs::permissions(tools / "ldconfig", fs::perms::owner_all);
        }
        std::vector<std::string> argv;
        if (::getuid() != 0) {
            argv.push_back("fakeroot");
        }
        argv.insert(argv.end(), {"dpkg", "--root=" + root.string(), "--log=/dev/null",
                                 "--force-script-chrootless"});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string path = "PATH=" + tools.string() + ":/usr/sbin:/usr/bin:/sbin:/bin";
        return run(
            {argv, inheritedEnvironment({path}), scratch().string(), std::chrono::seconds(120)});
    }

    // Every file and folder under root, dpkg's own records left out.
    static std::set<std::string> contentsOf(const fs::path& root) {
        std::set<std::string> contents;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string path = fs::relative(entry.path(), root).string();
            if (path.rfind("var/lib/dpkg", 0) != 0) {
                contents.insert(path);
            }
        }
        return contents;
    }

    fs::path deb_;
};

TEST_F(PackageTest, LintianFindsNothingButTheOverrideTheDesignNeeds) {
    const Result& lintian = built()->lintian;
    EXPECT_EQ(lintian.exitCode, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out, "");
    std::vector<std::string> tags;
    for (const std::string& line : linesOf(built()->overrides.out)) {
        if (line.size() > 2 && line[1] == ':' && line[0] != 'N') {
            tags.push_back(line);
        }
    }
    // qvdisk is linked at a fixed address below 4 GiB, and the override says why.
    EXPECT_EQ(tags, std::vector<std::string>{"O: qvdrivers: hardening-no-pie [usr/bin/qvdisk]"})
        << built()->overrides.out;
    EXPECT_NE(built()->overrides.out.find("N: The disk port driver is linked into qvdisk"),
              std::string::npos)
        << built()->overrides.out;
}

TEST_F(PackageTest, HoldsTheInstalledTreeAndNamesItsDependencies) {
    const Result contents = run({{"dpkg-deb", "--contents", deb_.string()}, userEnvironment()});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    for (const char* path :
         {"./usr/bin/qvcam", "./usr/bin/qvcamsim", "./usr/bin/qvdisk", "./usr/lib/qv/qvusbbridge",
          "./usr/lib/qv/QvWiaZph.dll", "./usr/lib/qv/wiaservc.dll", "./usr/lib/qv/libqvwin32.so",
          "./usr/lib/qv/libqvtrace.so", "./usr/share/man/man1/qvcam.1.gz",
          "./usr/share/man/man1/qvcamsim.1.gz", "./usr/share/man/man1/qvdisk.1.gz",
          "./usr/share/bash-completion/completions/qvcam",
          "./usr/share/bash-completion/completions/qvdisk", "./usr/share/doc/qvdrivers/copyright",
          "./usr/share/doc/qvdrivers/changelog.gz"}) {
        EXPECT_NE(contents.out.find(std::string(path) + "\n"), std::string::npos) << path;
    }
    EXPECT_EQ(contents.out.find(QV_BUILD_DIR), std::string::npos);
    EXPECT_EQ(contents.out.find("/tmp/"), std::string::npos);

    const Result fields =
        run({{"dpkg-deb", "--field", deb_.string(), "Package", "Version", "Depends"},
             userEnvironment()});
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: qvdrivers"), std::string::npos) << fields.out;
    // The package's version is the programs' own.
    const Result version = runInstalled({"qvcam", "--version"});
    const std::string number = version.out.substr(version.out.rfind(' ') + 1);
    EXPECT_NE(fields.out.find("Version: " + number), std::string::npos)
        << fields.out << version.out;
    // The system libraries the programs link, as packages.
    for (const char* library :
         {"libc6", "libstdc++6", "libjpeg62-turbo", "libusb-1.0-0", "libfuse3-3", "libpng16-16"}) {
        EXPECT_NE(fields.out.find(library), std::string::npos) << library << "\n" << fields.out;
    }
    // No maintainer scripts: the libraries are private, the loader cache has
    // nothing to learn.
    const Result control = run({{"dpkg-deb", "--ctrl-tarfile", deb_.string()}, userEnvironment()});
    for (const char* script : {"postinst", "postrm", "preinst", "prerm", "triggers"}) {
        EXPECT_EQ(control.out.find(script), std::string::npos) << script;
    }
}

TEST_F(PackageTest, KeepsTheDebugSymbolsInADbgsymPackage) {
    ASSERT_FALSE(built()->dbgsym.empty());
    const Result contents =
        run({{"dpkg-deb", "--contents", built()->dbgsym.string()}, userEnvironment()});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    // One file of symbols per program and module, named by build id.
    std::size_t debugFiles = 0;
    for (const std::string& line : linesOf(contents.out)) {
        debugFiles += line.size() > 6 && line.compare(line.size() - 6, 6, ".debug") == 0;
    }
    EXPECT_GE(debugFiles, 8u) << contents.out;
}

TEST_F(PackageTest, InstallsRunsAndPurgesCleanlyInAScratchRoot) {
    const fs::path root = scratch() / "root";
    for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
        fs::create_directories(root / dir);
    }
    for (const char* file : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) {
        std::FILE* made = std::fopen((root / file).c_str(), "w");
        ASSERT_NE(made, nullptr);
        std::fclose(made);
    }
    const std::set<std::string> before = contentsOf(root);

    // The scratch root holds none of the libraries it depends on.
    const Result installed = dpkg(root, {"--force-depends", "--install", deb_.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const Result status = dpkg(root, {"--status", "qvdrivers"});
    EXPECT_NE(status.out.find("Status: install ok installed"), std::string::npos) << status.out;

    const fs::path qvcam = root / "usr/bin/qvcam";
    std::vector<std::string> arguments = {qvcam.string()};
    const std::vector<std::string> sample = sampleCamera(qvcam);
    arguments.insert(arguments.end(), sample.begin(), sample.end());
    arguments.push_back("list");
    const Result listed = runInstalled(arguments);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("IMG00004"), std::string::npos) << listed.out;
    const LoaderTrace trace = loaderTrace();
    const std::string module = fs::weakly_canonical(root / "usr/lib/qv/QvWiaZph.dll").string();
    EXPECT_GE(std::count(trace.files.begin(), trace.files.end(), module), 1) << trace.text;
    EXPECT_EQ(trace.text.find(QV_BUILD_DIR), std::string::npos) << trace.text;

    const Result purged = dpkg(root, {"--purge", "qvdrivers"});
    ASSERT_EQ(purged.exitCode, 0) << purged.out << purged.err;
    EXPECT_EQ(contentsOf(root), before);
    const Result gone = dpkg(root, {"--status", "qvdrivers"});
    EXPECT_EQ(gone.out.find("install ok installed"), std::string::npos) << gone.out;
}

}  // namespace
}  // namespace installtest
