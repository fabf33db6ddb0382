// Partial files told by their writer's lock, not by the process id in their
// names: writers in processes of their own, killed and left unreaped (the
// zombies a container without an init keeps), alive, or of another user.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/qvcam/os/AtomicFile.h"
#include "host/qvcam/pictures/Leftovers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string baseName(const std::string& path) {
    return fs::path(path).filename().string();
}

// A line from a pipe, up to its newline.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// /proc's state letter of a process: 'Z' for a zombie.
char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The threads a process still has. A thread group's leader shows as a zombie
// as soon as it has exited, while other threads of it (a sanitizer's, say)
// may still be on their way out and hold its files.
std::size_t threadsOf(pid_t pid) {
    std::error_code error;
    const fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(tasks, fs::directory_iterator{}));
}

// A process of its own that writes a partial file of final path and keeps
// it open until killed. Reaped only by reap().
class Writer {
public:
    explicit Writer(const fs::path& final) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(out[0]);
            try {
                qvcam::AtomicFile file(final.string());
                file.append("partial", 7);
                const std::string line = file.temporaryPath() + "\n";
                if (::write(out[1], line.data(), line.size()) < 0) {
                    ::_exit(1);
                }
                for (;;) {
                    ::pause();
                }
            } catch (...) {
                ::_exit(1);  // the parent reads no name
            }
        }
        ::close(out[1]);
        temporary_ = readLine(out[0]);
        ::close(out[0]);
    }
    ~Writer() {
        kill();
        reap();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& temporary() const { return temporary_; }
    // SIGKILL, and wait until it is a zombie: dead, every thread gone, not
    // reaped.
    bool killUnreaped() {
        kill();
        const auto dead = [this] { return stateOf(pid_) == 'Z' && threadsOf(pid_) == 1; };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!dead() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return dead();
    }

private:
    void kill() const {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
        }
    }
    void reap() {
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string temporary_;
};

class QvcamLeftoverLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvcam-leftover-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> removedNames() const {
        std::vector<std::string> names;
        for (const std::string& path : qvcam::removeLeftovers(dir_.string())) {
            names.push_back(baseName(path));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A partial file name of the process pid, not held by anyone.
    std::string unheld(const std::string& picture, pid_t pid) const {
        const std::string name = "." + picture + ".qvcam-" + std::to_string(pid) + "-0-1f.part";
        std::ofstream(dir_ / name) << "partial";
        return name;
    }

    fs::path dir_;
};

// The writer's lock is what counts: while it lives its file stays, once it
// is killed its file goes though nobody reaped it; a file whose name gives
// the same live process but that it does not hold goes at once.
TEST_F(QvcamLeftoverLockTest, AWriterKilledAndNotReapedLeavesAFileThatGoes) {
    Writer writer(dir_ / "IMG00001.jpg");
    ASSERT_FALSE(writer.temporary().empty());
    ASSERT_EQ(qvcam::partialFileOwner(baseName(writer.temporary())), writer.pid());
    const std::string reused = unheld("IMG00002.jpg", writer.pid());

    EXPECT_EQ(removedNames(), std::vector<std::string>{reused});
    EXPECT_TRUE(fs::exists(writer.temporary())) << "a live writer's file went";

    ASSERT_TRUE(writer.killUnreaped());
    EXPECT_EQ(removedNames(), std::vector<std::string>{baseName(writer.temporary())});
    EXPECT_FALSE(fs::exists(writer.temporary()));
}

// Run as another user, the cleaning keeps the file of a live process of
// this user that it cannot tell by a lock (an older writer's), and removes
// those of the dead and of a zombie; a held file stays as ever.
TEST_F(QvcamLeftoverLockTest, ALiveProcessOfAnotherUserKeepsItsFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to clean as another user";
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    Writer zombie(dir_ / "IMG00001.jpg");
    Writer live(dir_ / "IMG00002.jpg");
    ASSERT_FALSE(live.temporary().empty());
    const pid_t dead = [] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    const std::string ofLive = unheld("IMG00003.jpg", ::getpid());
    const std::string ofDead = unheld("IMG00004.jpg", dead);
    const std::string ofZombie = unheld("IMG00005.jpg", zombie.pid());
    ASSERT_TRUE(zombie.killUnreaped());

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t cleaner = ::fork();
    if (cleaner == 0) {
        ::close(out[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        std::string names;
        for (const std::string& path : qvcam::removeLeftovers(dir_.string())) {
            names += baseName(path) + "\n";
        }
        ::_exit(::write(out[1], names.data(), names.size()) < 0 ? 1 : 0);
    }
    ::close(out[1]);
    std::vector<std::string> removed;
    for (std::string line = readLine(out[0]); !line.empty(); line = readLine(out[0])) {
        removed.push_back(line);
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(cleaner, &status, 0), cleaner);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected = {ofDead, ofZombie, baseName(zombie.temporary())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(fs::exists(dir_ / ofLive));
    EXPECT_TRUE(fs::exists(live.temporary()));
}

// Cleaning in another process all the while: no file being written is
// taken from its writer, each commit finds its file.
TEST_F(QvcamLeftoverLockTest, CleaningNeverTakesAFileFromItsWriter) {
    const pid_t cleaner = ::fork();
    if (cleaner == 0) {
        for (;;) {
            qvcam::removeLeftovers(dir_.string());
        }
    }
    int committed = 0;
    for (int i = 0; i < 2000; ++i) {
        try {
            qvcam::AtomicFile file((dir_ / ("IMG" + std::to_string(i % 50) + ".jpg")).string());
            file.append("picture", 7);
            committed += file.commit(std::nullopt) ? 1 : 0;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            break;
        }
    }
    ::kill(cleaner, SIGKILL);
    ::waitpid(cleaner, nullptr, 0);
    EXPECT_EQ(committed, 2000);
}

}  // namespace
