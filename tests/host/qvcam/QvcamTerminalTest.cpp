// qvcam on a terminal (a pseudo-terminal here): the progress bar draws while
// pictures download and leaves a clean line, and delete --all asks first.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/host/qvcam/QvcamFixture.h"

namespace qvcamtest {
namespace {

// A code of -1 stands for a fork that failed or a program ended by a signal, the SIGKILL at the
// deadline included, so it cannot be taken for a real exit status, which runs from 0 to 255.
struct TerminalRun {
    int exitCode = -1;
    std::string screen;  // everything written to the terminal
};

// Runs the launch with its standard input, output and error on one
// pseudo-terminal of 100 columns, typing input (once the screen shows
// waitFor, when given).
TerminalRun runOnTerminal(const Launch& launch, const std::string& input,
                          const std::string& waitFor = "") {
    // The size is given when the terminal is made, so the program sees 100 columns from its first
    // draw; the width check on the bar lines counts on it.
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    int master = -1;
    // The child gets the terminal as its standard streams and as its controlling terminal, so a
    // control character typed at the master side can reach it as a signal.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        for (const auto& [name, value] : launch.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // The path goes in as argv[0]. The pointers taken below point into these strings, so the
        // vector must not change after that.
        std::vector<std::string> argv = {QVCAM_PATH};
        argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    TerminalRun run;
    if (pid < 0) {
        return run;
    }
    bool typed = false;
    // Marks the input as typed whatever write returned, so it is sent at most once.
    const auto type = [&] {
        [[maybe_unused]] const ssize_t n = ::write(master, input.data(), input.size());
        typed = true;
    };
    // With no text to wait for, the input goes in at once and the terminal holds it until the
    // program reads. An empty input writes nothing but still counts as typed, which spares the
    // loop its search.
    if (waitFor.empty()) {
        type();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char chunk[4096];
    for (;;) {
        // Searches the whole screen, not the last chunk, because the awaited text may be split
        // over two reads.
        if (!typed && run.screen.find(waitFor) != std::string::npos) {
            type();
        }
        pollfd fd{master, POLLIN, 0};
        // Killing the program and leaving the loop still leads to waitpid, so the child is reaped
        // and the run reports -1. The 200 ms poll keeps this check coming round while the screen
        // is silent.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        // A time-out or an interrupted poll goes back to the deadline check instead of ending the
        // run.
        if (::poll(&fd, 1, 200) <= 0) {
            continue;
        }
        // On Linux, once the program's side is closed, a read of the master fails with EIO rather
        // than giving 0, so both count as the end.
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) {
            break;  // the program's side is closed
        }
        run.screen.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class QvcamTerminalTest : public QvcamTest {};

TEST_F(QvcamTerminalTest, TheProgressBarDrawsAndEndsOnACleanLine) {
    // The sizes add up to 800001 bytes, which the summary must state in full and the bar as 0.8
    // MB.
    startCamera({noisePicture(400000), noisePicture(400001)}, true);
    const fs::path out = dir_ / "out";
    const TerminalRun run = runOnTerminal(launch({"get", "--all", "-o", out.string()}), "");
    ASSERT_EQ(run.exitCode, 0) << run.screen;
    const std::string& s = run.screen;
    // Picture i of n, its name, the bar, percent and rate, redrawn in place.
    EXPECT_NE(s.find("\r1/2 IMG00001 [#"), std::string::npos) << s;
    EXPECT_NE(s.find("\r2/2 IMG00002 [#"), std::string::npos) << s;
    EXPECT_NE(s.find("] 100% "), std::string::npos) << s;
    EXPECT_NE(s.find("B/s\033[K"), std::string::npos) << s;
    // Of the whole batch: its bytes so far of all, and the time left.
    EXPECT_NE(s.find("\r2/2 IMG00002 [##########"), std::string::npos) << s;
    EXPECT_NE(s.find("/0.8 MB "), std::string::npos) << s;
    EXPECT_NE(s.find(" left\033[K"), std::string::npos) << s;
    // Every line of output starts on an erased line, and after the last erase
    // only whole lines follow: the last picture's, then the summary.
    const std::string done = "\r\033[KIMG00002 -> " + (out / "IMG00002.jpg").string() + "\r\n";
    const std::size_t summary = s.rfind("get: 2 done, 0 skipped, 0 failed, 800001 bytes in ");
    ASSERT_NE(summary, std::string::npos) << s;
    // Guards the subtraction below: with less text than this ahead of the summary, the unsigned
    // difference would wrap.
    ASSERT_GE(summary, done.size());
    EXPECT_EQ(s.substr(summary - done.size(), done.size()), done) << s;
    // The first line end after the summary must be the last two characters on the screen, so
    // nothing follows the summary line.
    EXPECT_EQ(s.find("\r\n", summary), s.size() - 2) << s;
    EXPECT_NE(s.find("\r\033[KIMG00001 -> "), std::string::npos) << s;
    // A carriage return may be followed by an erase, by the newline of a line end, or by the digit
    // that opens a bar such as "1/2". One at the very end of the screen gives an empty string and
    // fails.
    for (std::size_t at = s.find('\r'); at != std::string::npos; at = s.find('\r', at + 1)) {
        const std::string next = s.substr(at + 1, 3);
        EXPECT_TRUE(next.rfind("\033[K", 0) == 0 || next.rfind("\n", 0) == 0 ||
                    std::isdigit(static_cast<unsigned char>(next[0])))
            << "a carriage return that starts neither a bar nor a clean line";
    }
    // Every bar line fits the terminal's 100 columns.
    for (std::size_t at = s.find("\r1/2"); at != std::string::npos; at = s.find("\r", at + 1)) {
        // The text from after the carriage return up to the erase is end - at - 1 characters long.
        // The longest that passes is 99, so a bar that fills the last column fails too.
        const std::size_t end = s.find("\033[K", at);
        // Carriage returns that open an erased line or a line end are passed over here, as no
        // digit follows them.
        if (end != std::string::npos && std::isdigit(static_cast<unsigned char>(s[at + 1]))) {
            EXPECT_LT(end - at - 1, 100u);
        }
    }

    // With -q the terminal stays empty: no bar, no line for a saved picture, no summary. Success
    // shows in the exit code alone.
    const TerminalRun quiet =
        runOnTerminal(launch({"get", "--all", "-q", "-o", (dir_ / "q").string()}), "");
    EXPECT_EQ(quiet.exitCode, 0) << quiet.screen;
    EXPECT_EQ(quiet.screen, "");
}

TEST_F(QvcamTerminalTest, DeleteAllAsksOnATerminal) {
    startCamera({noisePicture(1000), noisePicture(2000), noisePicture(3000)});
    // The answer is typed before the question is there and waits in the terminal. The terminal may
    // echo it, so the checks look for text within the screen rather than compare all of it.
    const TerminalRun no = runOnTerminal(launch({"delete", "--all"}), "n\n");
    EXPECT_EQ(no.exitCode, 0) << no.screen << ": a no is no failure";
    EXPECT_NE(no.screen.find("Delete all 3 pictures on the camera at "), std::string::npos)
        << no.screen;
    EXPECT_NE(no.screen.find("qvcam: nothing deleted"), std::string::npos) << no.screen;
    // The untouched count also sets up the next run, which needs the same three pictures to
    // delete.
    EXPECT_EQ(camera().pictureCount(), 3u);

    const TerminalRun yes = runOnTerminal(launch({"delete", "--all"}), "y\n");
    EXPECT_EQ(yes.exitCode, 0) << yes.screen;
    EXPECT_EQ(camera().pictureCount(), 0u);
}

TEST_F(QvcamTerminalTest, CtrlCAtTheDeleteQuestionEndsAtOnce) {
    startCamera({noisePicture(1000), noisePicture(2000)});
    // The clock starts before the program does, so the 20 s below cover its start and the opening
    // of the camera as well as the interrupt.
    const auto started = std::chrono::steady_clock::now();
    // Ctrl-C typed at the question, no Enter after it.
    const TerminalRun run = runOnTerminal(launch({"delete", "--all"}), "\x03", "[y/N] ");
    // 130 is 128 plus 2, the number of SIGINT: the usual shell status for a program stopped by it.
    // The program exits with it itself, since a death by the signal would give -1 here.
    EXPECT_EQ(run.exitCode, 130) << run.screen;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_NE(run.screen.find("qvcam: stopped by SIGINT"), std::string::npos) << run.screen;
    EXPECT_EQ(camera().pictureCount(), 2u);
}

TEST_F(QvcamTerminalTest, DeleteAllWithYesDoesNotAsk) {
    startCamera({noisePicture(1000), noisePicture(2000)});
    // Nothing is typed, so a question would leave the program waiting until the 60 s deadline
    // kills it, and the exit code would be -1.
    const TerminalRun run = runOnTerminal(launch({"delete", "--all", "--yes"}), "");
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_EQ(run.screen.find("Delete all"), std::string::npos) << run.screen;
    EXPECT_EQ(camera().pictureCount(), 0u);
}

TEST_F(QvcamTerminalTest, EveryCommandThatOpensTheCameraNamesItOnATerminalOnly) {
    startCamera({noisePicture(1000), noisePicture(2000), noisePicture(3000)});
    const std::string named = "qvcam: camera " + camera().portName() + " (camera simulator)\r\n";
    // The deletion comes last because it changes the camera; the commands before it find all three
    // pictures.
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"info", "--json"},
        {"get", "--all", "-o", (dir_ / "get").string()},
        {"thumbs", "--all", "-o", (dir_ / "thumbs").string()},
        {"delete", "IMG00003"},
    };
    for (const auto& arguments : commands) {
        const TerminalRun run = runOnTerminal(launch(arguments), "");
        EXPECT_EQ(run.exitCode, 0) << arguments[0] << run.screen;
        // Found at position 0 means that the line opens the screen, ahead of other output. The
        // next search starts at 1 to pass over that first one.
        EXPECT_EQ(run.screen.rfind(named, 0), 0u) << arguments[0] << "\n" << run.screen;
        EXPECT_EQ(run.screen.find(named, 1), std::string::npos) << "said once";
    }
    // Standard error on a pipe: the same runs say nothing of it.
    for (const auto& arguments : commands) {
        if (arguments[0] == "delete") {
            continue;  // its picture is gone
        }
        // The get and thumbs runs go into the folders the terminal runs already filled, and must
        // still end with 0.
        const Outcome run = runQvcam(launch(arguments));
        EXPECT_EQ(run.exitCode, 0) << arguments[0] << run.err;
        EXPECT_EQ(run.err.find("qvcam: camera"), std::string::npos) << run.err;
    }
    const TerminalRun quiet = runOnTerminal(launch({"list", "-q"}), "");
    EXPECT_EQ(quiet.screen.find("qvcam: camera"), std::string::npos) << quiet.screen;

    // The arguments are set outright, so exactly these two reach the program, together with the
    // environment that launch prepared.
    Launch builtIn = launch({});
    builtIn.arguments = {"list", "--simulator"};
    const TerminalRun own = runOnTerminal(builtIn, "");
    EXPECT_EQ(own.screen.rfind("qvcam: camera the built-in simulator (--simulator)\r\n", 0), 0u)
        << own.screen;
}

}  // namespace
}  // namespace qvcamtest
