/*
 * Runs the simulator as a separate process and checks it from outside, through its arguments,
 * first output line, signals and exit status. The serving tests fork a child whose standard output
 * goes into a pipe, wait for the printed port name, and only then connect a RawHost to that port.
 * SIGTERM ends the child and waitFor collects it. The socket directory reaches the child through
 * the environment, so it has to be set before the fork.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/RawHost.h"
#include "tests/sim/TestSupport.h"

namespace qvsim::test {
namespace {

// Reads one line from fd within timeout.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    // Reads a byte at a time, so nothing after the newline is taken from the pipe. On timeout, end
    // of file or error the text so far is returned without its newline, which makes a comparison
    // with the full line fail.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char c;
        // The remaining time is checked before poll because a negative timeout would make poll
        // wait without limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            ::read(fd, &c, 1) != 1) {
            break;
        }
        line += c;
    }
    return line;
}

// Waits for pid within timeout; kills it when it does not end.
int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    // Returns the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS, or -1 when
    // the child had to be killed.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // SIGKILL cannot be caught, so the blocking waitpid after it ends soon and leaves no
        // zombie behind.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

TEST(QvcamsimProgram, ServesItsPortUntilTerminated) {
    useTestSocketDirectory();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves by _exit when exec fails, so the exit handlers inherited from the test
    // process, the removal of the socket directory among them, do not run twice.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(QVCAMSIM_PATH, "qvcamsim", "--port", "program-test", "--pictures", "2",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // at once instead of using up the 60 seconds.
    const std::string line = readLine(out[0], std::chrono::seconds(60));
    ::close(out[0]);
    EXPECT_EQ(line, "\\\\.\\program-test\n");

    // A wrong line skips the exchange but still reaches the SIGTERM below, so the child is not
    // left running.
    if (line == "\\\\.\\program-test\n") {
        RawHost host("program-test");
        host.sendBulk(requestFrame(0xC1));
        EXPECT_EQ(host.nextBulk(), std::vector<std::uint8_t>{0x06});
        const auto reply = host.nextBulk();
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->size(), 107u);
        // The payload starts after 5 frame bytes and the count lies 40 bytes into it. Eight digit
        // bytes with low nibbles 0 0 0 0 0 0 0 2 give 2.
        EXPECT_EQ(digits(reply->data() + 5 + 40, 8), 2u);  // --pictures 2
        host.sendBulk({0x06});
    }

    ::kill(pid, SIGTERM);
    const int status = waitFor(pid, std::chrono::seconds(20));
    // Fails for a child that SIGTERM killed outright as well as for the -1 of a timeout: the
    // program has to catch the signal and exit by itself.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info {};
    // The socket file must be gone, since rmdir removes the test directory only when it is empty.
    EXPECT_NE(::stat((useTestSocketDirectory() + "/program-test").c_str(), &info), 0);
}

TEST(QvcamsimProgram, RejectsBadArguments) {
    // Each list is one command line. Among the cases are options with no value after them,
    // 4294967296, which is 2^32 and so one more than 32 bits hold, and stall values with two
    // fields instead of three or with a first field on either side of 1 to 4.
    const std::vector<std::vector<const char*>> cases = {
        {"--pictures", "lots"},   {"--pictures", ""},   {"--silent-after", "-1"},
        {"--silent-after", "1x"}, {"--silent-after"},   {"--silent-after", "4294967296"},
        {"--stall", "2:100"},     {"--stall", "0:1:1"}, {"--stall", "5:1:1"},  // 4 pictures
        {"--stall", "2:x:1"},     {"--stall"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        [&] {  // a failed ASSERT ends this case only
            std::vector<char*> argv{const_cast<char*>("qvcamsim")};
            for (const char* argument : arguments) {
                argv.push_back(const_cast<char*>(argument));
            }
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::execv(QVCAMSIM_PATH, argv.data());
                ::_exit(127);
            }
            const int status = waitFor(pid, std::chrono::seconds(20));
            ASSERT_TRUE(WIFEXITED(status));
            // 2 is the program's own refusal; 127 would mean that exec failed and nothing was
            // tested.
            EXPECT_EQ(WEXITSTATUS(status), 2);
        }();
    }
}

TEST(QvcamsimProgram, SilentAfterAnOptionAndAnsweringAgainOnSigusr1) {
    useTestSocketDirectory();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(QVCAMSIM_PATH, "qvcamsim", "--port", "silent-test", "--silent-after", "1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    const std::string line = readLine(out[0], std::chrono::seconds(60));
    ::close(out[0]);
    EXPECT_EQ(line, "\\\\.\\silent-test\n");

    if (line == "\\\\.\\silent-test\n") {
        using Bytes = std::vector<std::uint8_t>;
        RawHost host("silent-test");
        host.sendBulk(requestFrame(0xCE));
        EXPECT_EQ(host.nextBulk(), Bytes{0x06});
        EXPECT_TRUE(host.nextBulk().has_value());
        host.sendBulk({0x06});
        host.sendBulk(requestFrame(0xCE));
        // The one exchange allowed by --silent-after 1 is used up, so this second request must
        // bring nothing, not even the 06.
        EXPECT_EQ(host.nextBulk(std::chrono::milliseconds(300)), std::nullopt);

        ::kill(pid, SIGUSR1);
        // The signal is taken in on the program's own time: a frame sent
        // before that goes unanswered, so ask again.
        std::optional<Bytes> answer;
        // At most 20 tries of 500 ms, about 10 seconds. The first 06 ends the loop, and the reply
        // that belongs to it is read after the loop.
        for (int attempt = 0; attempt < 20 && !answer; ++attempt) {
            host.sendBulk(requestFrame(0xCE));
            answer = host.nextBulk(std::chrono::milliseconds(500));
        }
        EXPECT_EQ(answer, Bytes{0x06});
        EXPECT_TRUE(host.nextBulk().has_value());
        host.sendBulk({0x06});
    }

    ::kill(pid, SIGTERM);
    const int status = waitFor(pid, std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// By default a cancelled reader's bytes stay on the one endpoint for the next
// writer; with --cancel-drops-data the next writer's answer comes first.
TEST(QvcamsimProgram, CancelDropsDataOnlyWhenAsked) {
    using Bytes = std::vector<std::uint8_t>;
    for (const bool drops : {false, true}) {
        SCOPED_TRACE(drops ? "--cancel-drops-data" : "default");
        [&] {  // a failed ASSERT ends this case only
            useTestSocketDirectory();
            int out[2];
            ASSERT_EQ(::pipe(out), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::dup2(out[1], STDOUT_FILENO);
                ::close(out[0]);
                ::close(out[1]);
                // The vector is filled in the child, where only this run's choice of option
                // matters; the null pointer goes in last, after the optional argument.
                std::vector<const char*> argv{"qvcamsim", "--port",     "drop-test",
                                              "--pace",   "--pictures", "2"};
                if (drops) {
                    argv.push_back("--cancel-drops-data");
                }
                argv.push_back(nullptr);
                ::execv(QVCAMSIM_PATH, const_cast<char* const*>(argv.data()));
                ::_exit(127);
            }
            ::close(out[1]);
            const std::string line = readLine(out[0], std::chrono::seconds(60));
            ::close(out[0]);
            EXPECT_EQ(line, "\\\\.\\drop-test\n");
            if (line == "\\\\.\\drop-test\n") {
                RawHost first("drop-test");
                // The sample picture of 120000 bytes or more comes in two
                // paced messages at least: stop after its first.
                bool underWay = false;
                for (unsigned handle = 1; handle <= 2 && !underWay; ++handle) {
                    first.sendBulk(requestFrame(0xB4, handlePayload(handle)));
                    EXPECT_EQ(first.nextBulk(), Bytes{0x06});
                    EXPECT_TRUE(first.nextBulk().has_value());
                    first.sendBulk({0x06});
                    // A full 65536-byte message means more is to come: of 120000 bytes, 54464
                    // would still be outstanding. Anything shorter is taken as the whole of a
                    // small picture.
                    underWay = first.nextBulk().value_or(Bytes{}).size() == 65536;
                    // The small picture's trailing 00 is read too, or it would be taken for the
                    // answer to the next request.
                    if (!underWay) {
                        EXPECT_EQ(first.nextBulk(), Bytes{0x00});
                    }
                }
                ASSERT_TRUE(underWay);
                first.sendCancel();
                // Gives the program time to take in the cancel before another connection writes.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                RawHost next("drop-test");
                next.sendBulk(requestFrame(0xCE));
                const auto answer = next.nextBulk();
                ASSERT_TRUE(answer.has_value());
                // Without the option the first message is left-over picture data, so the
                // comparison with 06 must be false; with it, true.
                EXPECT_EQ(*answer == Bytes{0x06}, drops) << answer->size() << " bytes first";
            }
            ::kill(pid, SIGTERM);
            // Both rounds use the same port name, so the first child has to be gone before the
            // second starts.
            EXPECT_NE(waitFor(pid, std::chrono::seconds(20)), -1);
        }();
    }
}

}  // namespace
}  // namespace qvsim::test
