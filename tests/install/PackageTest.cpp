// The Debian package CPack makes: its contents and dependencies, and a life
// in a scratch root: installed by dpkg, the sample camera listed by the
// installed qvcam, purged with nothing left behind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/install/InstallFixture.h"

namespace installtest {
namespace {

class PackageTest : public InstalledTree {
protected:
    void SetUp() override {
        const fs::path out = scratch() / "package";
        fs::create_directories(out);
        const Result made = run({{"cpack", "-G", "DEB", "-B", out.string(), "--config",
                                  QV_BUILD_DIR "/CPackConfig.cmake"},
                                 inheritedEnvironment({}),
                                 scratch().string(),
                                 std::chrono::seconds(300)});
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.path().extension() == ".deb") {
                deb_ = entry.path();
            }
        }
        ASSERT_FALSE(deb_.empty()) << made.out;
    }

    // dpkg on root as its administrative directory's owner would run it. The
    // scratch root holds no shell, so the package's scripts run outside it;
    // the loader cache they refresh is stood in for by an ldconfig that does
    // nothing, so that the machine's own stays as it is.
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

TEST_F(PackageTest, HoldsTheInstalledTreeAndNamesItsDependencies) {
    const Result contents = run({{"dpkg-deb", "--contents", deb_.string()}, userEnvironment()});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    for (const char* path :
         {"./usr/bin/qvcam", "./usr/bin/qvcamsim", "./usr/bin/qvdisk", "./usr/lib/qv/qvusbbridge",
          "./usr/lib/qv/QvWiaZph.dll", "./usr/lib/qv/wiaservc.dll", "./usr/lib/qv/libqvwin32.so",
          "./usr/share/man/man1/qvcam.1", "./usr/share/bash-completion/completions/qvcam"}) {
        EXPECT_NE(contents.out.find(std::string(path) + "\n"), std::string::npos) << path;
    }
    EXPECT_EQ(contents.out.find(QV_BUILD_DIR), std::string::npos);

    const Result fields =
        run({{"dpkg-deb", "--field", deb_.string(), "Package", "Depends"}, userEnvironment()});
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: qvdrivers"), std::string::npos) << fields.out;
    // The system libraries the programs link, as packages.
    for (const char* library : {"libc6", "libstdc++6", "libjpeg62-turbo", "libusb-1.0-0"}) {
        EXPECT_NE(fields.out.find(library), std::string::npos) << library << "\n" << fields.out;
    }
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
