// Runs the built qvcam program as its own process and reads what it prints.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/camera/CameraSimulator.h"

namespace {

// Each test drives the real executable through a shell and judges it by its exit code and merged
// output, measured against a simulated camera's own pictures. runQvcam drains the process's pipe
// before taking its status, and listsPicture then searches the captured text for a picture's row.
// Where a test names a port, its simulator is built before the run and stays alive until the
// checks are done, because they also read the counters it kept.
struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// The program is bounded by timeout(1), so a stuck run cannot hang the test.
ProgramRun runQvcam(const std::string& arguments) {
    // The shell parses the arguments as they stand, so callers must quote values themselves. After
    // 60 seconds timeout sends SIGTERM, and 5 seconds later SIGKILL.
    const std::string command =
        std::string("timeout -k 5 60 '") + QVCAM_PATH + "' " + arguments + " 2>&1";
    ProgramRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // The code is still -1 here, which no test expects, so a failed start cannot pass.
        return run;
    }
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    // Read to the end before pclose: closing the pipe early could end the program with SIGPIPE and
    // change its status.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        run.output.append(chunk.data(), n);
    }
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code; an end by signal becomes -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The table row of a picture: handle, size, thumbnail size.
bool listsPicture(const std::string& output, std::size_t handle, const qvsim::Picture& picture) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::size_t h = 0;
        std::size_t size = 0;
        std::size_t thumbnail = 0;
        // Lines that do not start with three numbers, such as headings, fail the extraction and
        // are passed over. Columns after the third are ignored.
        if (fields >> h >> size >> thumbnail && h == handle && size == picture.jpeg.size() &&
            thumbnail == picture.thumbnail.size()) {
            return true;
        }
    }
    return false;
}

TEST(QvcamProgramTest, WithoutAPortListsTheSimulatorsSamplePictures) {
    const ProgramRun run = runQvcam("");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<qvsim::Picture> samples = qvsim::makeSamplePictures();
    ASSERT_FALSE(samples.empty());
    EXPECT_NE(run.output.find(": " + std::to_string(samples.size()) + " pictures"),
              std::string::npos)
        << run.output;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Handles count from 1, the vector from 0.
        EXPECT_TRUE(listsPicture(run.output, i + 1, samples[i])) << i << "\n" << run.output;
    }
}

TEST(QvcamProgramTest, WithAPortListsThatCamerasPictures) {
    qvsim::SimulatorOptions options;
    for (const std::size_t size : {1000u, 150000u, 7u}) {
        qvsim::Picture picture;
        picture.jpeg.assign(size, 0x5A);
        // The 7-byte picture gets 7 / 10 = 0 thumbnail bytes, so an empty thumbnail is listed too.
        picture.thumbnail.assign(size / 10, 0xA5);
        picture.date = "07/12/01 21:39 ";
        picture.writeProtected = size == 7;
        options.pictures.push_back(std::move(picture));
    }
    qvsim::CameraSimulator sim(options);
    const ProgramRun run = runQvcam("--port '" + sim.portName() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (std::size_t i = 0; i < options.pictures.size(); ++i) {
        EXPECT_TRUE(listsPicture(run.output, i + 1, options.pictures[i])) << run.output;
    }
    // The camera's date text comes out converted, with the default file names.
    EXPECT_NE(run.output.find("IMG00003.jpg  20010712T213900.0"), std::string::npos) << run.output;
    EXPECT_EQ(sim.commandCount(0xC1), 1u);
    EXPECT_EQ(sim.commandCount(0xC5), 3u);
    EXPECT_EQ(sim.violations(), 0u);
}

TEST(QvcamProgramTest, FailuresEndWithAMessageAndANonZeroExitCode) {
    // The single quotes keep the shell from eating the backslashes; the program receives
    // \\.\qvnobody-77.
    const ProgramRun missing = runQvcam("--port '\\\\.\\qvnobody-77'");
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_NE(missing.output.find("cannot be opened"), std::string::npos) << missing.output;

    qvsim::SimulatorOptions options;
    options.pictures = qvsim::makeSamplePictures(1);
    qvsim::CameraSimulator sim(options);
    sim.refuseNext(0x0F);
    const ProgramRun refused = runQvcam("--port '" + sim.portName() + "'");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("opening the session"), std::string::npos) << refused.output;

    // An unknown option, a missing value and an empty value are usage errors with code 2, apart
    // from the 1 of a failed run.
    for (const char* arguments : {"--bogus", "--port", "--port ''"}) {
        const ProgramRun usage = runQvcam(arguments);
        EXPECT_EQ(usage.exitCode, 2) << arguments << "\n" << usage.output;
        EXPECT_NE(usage.output.find("usage: qvcam"), std::string::npos) << usage.output;
    }
}

}  // namespace
