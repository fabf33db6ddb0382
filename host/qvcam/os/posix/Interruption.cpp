/*
 * Turns SIGINT and SIGTERM into a request to stop, backed by a forced end. The handler stores the
 * first signal and writes one byte to a pipe; the command sees the signal through check, pending
 * or a wait on signalledFd, while the watch thread wakes on the same pipe, sleeps kGrace and ends
 * the process. A second signal ends it from the handler. Both forced ends go through endNow, which
 * removes the files registered in the slots.
 */
#include "host/qvcam/os/Interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace qvcam::interruption {

namespace {

constexpr int kSlots = 8;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[PATH_MAX];
};

// The process's signal state: what a handler and the watch thread may touch.
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores it");
Slot slots[kSlots];
int signalPipe[2] = {-1, -1};  // written once by the first signal, never read
std::atomic<bool> stopLineClaimed{false};

// Only async-signal-safe calls: the handler and the watch thread (which may
// run while another thread holds the allocator's lock) both use it.
[[noreturn]] void endNow(int signal, bool atOnce) {
    for (Slot& slot : slots) {
        // State 1 is passed over, as its path may be half copied.
        if (slot.state.load() == 2) {
            ::unlink(slot.path);
        }
    }
    static const char quick[] = "qvcam: stopped at once\n";
    static const char intLine[] =
        "qvcam: stopped by SIGINT: the camera is released and no partial file is left\n";
    static const char termLine[] =
        "qvcam: stopped by SIGTERM: the camera is released and no partial file is left\n";
    const char* line = atOnce ? quick : signal == SIGTERM ? termLine : intLine;
    const std::size_t size = atOnce              ? sizeof quick - 1
                             : signal == SIGTERM ? sizeof termLine - 1
                                                 : sizeof intLine - 1;
    // The quick line is printed without a claim; the other needs one, so that main and the watch
    // thread do not both print.
    if (atOnce || !stopLineClaimed.exchange(true)) {
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, size);
    }
    ::_exit(128 + signal);
}

void onSignal(int signal) {
    int none = 0;
    // Stored before the byte is written, so that whoever the pipe wakes finds the signal set.
    if (firstSignal.compare_exchange_strong(none, signal)) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
        errno = saved;
        return;
    }
    // Asked twice: the command is not stopping fast enough.
    endNow(signal, true);
}

// Waits for the first signal, then gives the command its grace.
void watch() {
    pollfd fd{signalPipe[0], POLLIN, 0};
    while (::poll(&fd, 1, -1) <= 0 || (fd.revents & POLLIN) == 0) {
    }
    // kGrace must stay below one second: 800 ms gives 800000000, and tv_nsec must be less than
    // 1000000000.
    timespec grace{0, std::chrono::nanoseconds(kGrace).count()};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &grace, &grace) == EINTR) {
    }
    endNow(firstSignal.load(), false);
}

}  // namespace

void install() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
    }
    // The pipe and the thread come before the handlers, which write to the pipe. Without a pipe
    // there is no watch thread; the stored signal and the forced end on a second one remain.
    if (signalPipe[0] >= 0) {
        const StopSignalsBlocked forTheWatch;
        std::thread(watch).detach();
    }

    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

struct StopSignalsBlocked::Previous {
    sigset_t mask;
};

StopSignalsBlocked::StopSignalsBlocked() : previous_(std::make_unique<Previous>()) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &previous_->mask);
}

// Must run on the thread that made the object, since the mask belongs to a thread.
StopSignalsBlocked::~StopSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous_->mask, nullptr);
}

int pending() {
    return firstSignal.load();
}

void check() {
    if (const int signal = firstSignal.load(); signal != 0) {
        throw Interrupted(signal);
    }
}

int signalledFd() {
    return signalPipe[0];
}

bool claimStopLine() {
    return !stopLineClaimed.exchange(true);
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}

int watchFile(const std::string& path) {
    // A slot holds PATH_MAX bytes with the ending zero, so the longest path taken is one byte
    // shorter.
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        // The exchange from 0 to 1 gives the slot to one caller; 2 is stored after the copy, so
        // endNow reads finished paths.
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unwatchFile(int slot) {
    // Lets callers hand back the -1 of a failed registration.
    if (slot >= 0 && slot < kSlots) {
        slots[slot].state.store(0);
    }
}

}  // namespace qvcam::interruption
