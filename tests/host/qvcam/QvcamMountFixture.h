// What the mount's tests share: the programs people use run in a shell, the
// mount table, and a fixture that mounts the simulator's camera in a folder of
// the test's own and unmounts it whatever happened.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/qvcam/QvcamFixture.h"
#include "tests/support/WaitUntil.h"

namespace qvcamtest {

using namespace std::chrono_literals;

struct Shell {
    int status = -1;  // the exit code, -1 when it did not exit by itself
    std::string out;
};

// A shell command line, its standard output kept and its error folded in.
inline Shell shell(const std::string& command) {
    Shell result;
    std::FILE* pipe = ::popen(("timeout -k 5 120 sh -c " + quoted(command) + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        result.out.append(chunk, n);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool mounted(const fs::path& dir) {
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string point;
        fields >> device >> point;
        if (point == dir.string()) {
            return true;
        }
    }
    return false;
}

// A process ended (a zombie nobody reaps counts as ended).
inline bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 20s) {
    return qvtest::waitUntil(condition, limit);
}

class QvcamMountTest : public QvcamTest {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "/dev/fuse is missing: the mount cannot be tried here";
        }
        QvcamTest::SetUp();
        mnt_ = dir_ / "camera";
        fs::create_directory(mnt_);
    }

    void TearDown() override {
        if (!mnt_.empty() && mounted(mnt_)) {
            shell("fusermount3 -u -z " + quoted(mnt_.string()));
        }
        if (server_ > 0) {
            EXPECT_TRUE(waitFor([this] { return ended(server_); })) << "the mount process stays";
        }
        QvcamTest::TearDown();
    }

    // Mounts the simulator's camera; the serving process is remembered.
    void mount(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"mount", mnt_.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const Outcome outcome = run(arguments);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        ASSERT_TRUE(mounted(mnt_)) << "qvcam returned before the folder was mounted";
        const auto at = outcome.out.find("process ");
        ASSERT_NE(at, std::string::npos) << outcome.out;
        server_ = std::stoi(outcome.out.substr(at + 8));
    }

    fs::path file(std::size_t number) const { return mnt_ / (itemName(number) + ".jpg"); }

    fs::path mnt_;
    pid_t server_ = -1;
};

}  // namespace qvcamtest
