// The soak program, run short as a process of its own: real application
// processes load the driver, fetch pictures from the simulated camera and
// are killed with SIGKILL while they hold it. A run whose processes share no
// camera lock must be caught interleaving.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/platform/Win32NamedChild.h"

namespace {

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
};

class SoakRun : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        space_ = qvtest::useOwnObjectNamespace(std::string("soak-") + info->name());
    }
    void TearDown() override { ::unsetenv(win32::kObjectNamespaceVariable); }

    // Runs the soak to its end; its output has no empty line, so an empty
    // read is the end (or a minute and a half of silence).
    Outcome run(const std::vector<std::string>& arguments) {
        qvtest::ChildProcess soak(QV_SOAK, arguments);
        Outcome outcome;
        for (std::string line; !(line = soak.readLine(std::chrono::seconds(90))).empty();) {
            outcome.lines.push_back(line);
        }
        outcome.status = soak.wait(std::chrono::seconds(30));
        return outcome;
    }

    // The number a figure row begins with, or nothing when there is no row.
    static std::optional<long> figure(const Outcome& outcome, const std::string& name) {
        for (const std::string& line : outcome.lines) {
            if (line.rfind("  " + name, 0) == 0) {
                return std::strtol(line.c_str() + 2 + 45, nullptr, 10);
            }
        }
        return std::nullopt;
    }

    static int count(const Outcome& outcome, const std::string& part) {
        int found = 0;
        for (const std::string& line : outcome.lines) {
            found += line.find(part) != std::string::npos ? 1 : 0;
        }
        return found;
    }

    // Files of this test's object namespace in /dev/shm, looked at from outside.
    int filesOfNamespace() const {
        int found = 0;
        DIR* directory = ::opendir("/dev/shm");
        while (const dirent* entry = directory != nullptr ? ::readdir(directory) : nullptr) {
            found += std::string(entry->d_name).rfind("qvwin32@" + space_, 0) == 0 ? 1 : 0;
        }
        if (directory != nullptr) {
            ::closedir(directory);
        }
        return found;
    }

    static std::string all(const Outcome& outcome) {
        std::string text;
        for (const std::string& line : outcome.lines) {
            text += line + "\n";
        }
        return text;
    }

    std::string space_;
};

TEST_F(SoakRun, ShortRunWithKillsMeetsEveryTarget) {
    const Outcome outcome = run({"--processes", "3", "--pictures", "2", "--rounds", "3", "--kills",
                                 "2", "--seed", "11", "--stall-seconds", "30"});
    EXPECT_EQ(outcome.status, 0) << all(outcome);
    EXPECT_EQ(count(outcome, "MISSED"), 0) << all(outcome);
    EXPECT_EQ(count(outcome, "held the camera; next exchange"), 2) << all(outcome);
    EXPECT_EQ(figure(outcome, "interleavings counted by the camera"), 0);
    EXPECT_EQ(figure(outcome, "kills while a picture was coming"), 2);
    EXPECT_EQ(figure(outcome, "registrations refused"), 0);
    EXPECT_EQ(figure(outcome, "named objects left in /dev/shm"), 0);
    // Measured, and within one exchange of each other application.
    const auto longestWait = figure(outcome, "longest wait for the camera");
    ASSERT_TRUE(longestWait.has_value()) << all(outcome);
    EXPECT_GT(*longestWait, 0) << all(outcome);
    EXPECT_EQ(filesOfNamespace(), 0) << "the run used this test's own namespace, and left it empty";
    EXPECT_EQ(count(outcome, "namespace " + space_), 1);
}

TEST_F(SoakRun, ProcessesSharingNoCameraLockAreCaughtInterleaving) {
    const Outcome outcome = run({"--processes", "3", "--pictures", "2", "--rounds", "2", "--kills",
                                 "0", "--separate-namespaces", "--stall-seconds", "30"});
    EXPECT_EQ(outcome.status, 1) << all(outcome);
    const auto interleavings = figure(outcome, "interleavings counted by the camera");
    ASSERT_TRUE(interleavings.has_value()) << all(outcome);
    EXPECT_GT(*interleavings, 0) << all(outcome);
    EXPECT_EQ(count(outcome, "a figure missed its target"), 1);
}

}  // namespace
