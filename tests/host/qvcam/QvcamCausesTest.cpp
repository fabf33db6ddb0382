// qvcam names the cause of a failure in words, with the driver's code in
// parentheses: a port with no camera, a camera that does not answer, a
// protected picture, a picture that cannot be converted, a file holding
// another picture, and the driver's table of cameras full.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

class QvcamCausesTest : public QvcamTest {};

struct CauseCase {
    const char* what;
    std::function<void(QvcamTest&, qvsim::CameraSimulator&)> bend;
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;  // a regular expression for the one problem line
};

TEST_F(QvcamCausesTest, EachFailureNamesItsCause) {
    const std::string out = (dir_ / "out").string();
    const CauseCase cases[] = {
        {"a camera that takes requests and never answers",
         [](QvcamTest&, qvsim::CameraSimulator& sim) { sim.goSilent(); },
         {"list"},
         1,
         R"(qvcam: no camera answers at .*: the camera is not answering \(no reply in \d+\.\d s\) \(0x[0-9A-F]{8}\))"},
        {"a protected picture",
         [](QvcamTest&, qvsim::CameraSimulator& sim) { sim.setWriteProtected(0); },
         {"delete", "1"},
         1,
         R"(qvcam: IMG00001: protected, left on the camera)"},
        {"a picture that is no JPEG, as a bitmap",
         [](QvcamTest&, qvsim::CameraSimulator&) {},
         {"get", "1", "--format", "bmp", "-o", out},
         1,
         R"(qvcam: IMG00001: .*the picture cannot be converted: it is not a JPEG, or it is damaged \(0x8007000D\))"},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.what);
        startCamera({noisePicture(5000), noisePicture(6000)});
        c.bend(*this, camera());
        const Outcome run = this->run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::string problems = withoutSummary(run.err);
        EXPECT_TRUE(std::regex_match(problems, std::regex(std::string(c.says) + "\n"))) << problems;
    }
}

TEST_F(QvcamCausesTest, APortWithNoCameraSaysSoAtOnce) {
    const Outcome run = runQvcam(std::vector<std::string>{"list", "--port", "qvnobody-78"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(std::regex_match(
        run.err,
        std::regex(
            R"(qvcam: no camera answers at \\\\\.\\qvnobody-78: none is plugged in there, or it cannot be used \(0x[0-9A-F]{8}\)\n)")))
        << run.err;
}

TEST_F(QvcamCausesTest, ASeventhCameraFindsTheDriversTableFull) {
    // Six cameras held by six runs whose transfers trickle; a seventh camera
    // finds no room in the table the driver shares between processes.
    startCamera({noisePicture(5000)});
    std::vector<std::unique_ptr<qvsim::CameraSimulator>> others;
    std::vector<std::unique_ptr<QvcamProcess>> holders;
    const auto holdingRun = [&](const std::string& port, int n) {
        Launch l =
            launch({"get", "--all", "-q", "-o", (dir_ / ("out" + std::to_string(n))).string()});
        l.arguments.back() = port;
        return l;
    };
    for (int n = 0; n < 7; ++n) {
        qvsim::SimulatorOptions options;
        options.pictures = {noisePicture(40000)};
        others.push_back(std::make_unique<qvsim::CameraSimulator>(std::move(options)));
        others.back()->trickle(4000);
    }
    for (int n = 0; n < 6; ++n) {
        holders.push_back(std::make_unique<QvcamProcess>(holdingRun(others[n]->portName(), n)));
    }
    // Each holder has its camera once its picture is being sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const auto& sim : others) {
        if (sim.get() == others.back().get()) {
            break;
        }
        while (sim->bulkMessagesSent() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(sim->bulkMessagesSent(), 0u);
    }
    Launch seventh = launch({"list"});
    seventh.arguments.back() = others.back()->portName();
    const Outcome run = runQvcam(seventh);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("the camera table is full: the driver serves 6 cameras at once"),
              std::string::npos)
        << run.err;
    for (const auto& holder : holders) {
        holder->signal(SIGINT);
    }
    for (const auto& holder : holders) {
        EXPECT_EQ(holder->wait().exitCode, 130);
    }
    // Room again once they are gone.
    const Outcome again = runQvcam(seventh);
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

}  // namespace
}  // namespace qvcamtest
