/*
 * Turns SIGINT and SIGTERM into an orderly stop. The handler only records the first signal, and
 * the command notices it at its next check(), which throws and lets the stack unwind. A second
 * signal does not wait for that: the handler unlinks the registered files itself and ends the
 * process. The slots are a fixed static array because a handler must not allocate memory or take
 * locks.
 */
#include "host/qvcam/Interruption.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace qvcam::interruption {

namespace {

constexpr int kSlots = 8;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[PATH_MAX];
};

// The process's signal state: what a handler may touch.
volatile sig_atomic_t firstSignal = 0;
Slot slots[kSlots];

void onSignal(int signal) {
    if (firstSignal == 0) {
        firstSignal = signal;
        return;
    }
    // Asked twice: the command is not stopping fast enough. Only
    // async-signal-safe calls from here on.
    for (Slot& slot : slots) {
        // State 2 is stored only after the path is copied, so a half-written path is never
        // unlinked.
        if (slot.state.load() == 2) {
            ::unlink(slot.path);
        }
    }
    static const char line[] = "qvcam: stopped at once\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(128 + signal);
}

}  // namespace

void install() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
}

int pending() {
    return firstSignal;
}

void check() {
    if (firstSignal != 0) {
        throw Interrupted(firstSignal);
    }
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
    // A path this long would not fit with its terminating zero.
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        // The exchange from 0 to 1 claims the slot, so two threads cannot fill the same one.
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unwatchFile(int slot) {
    // Accepts the -1 of a failed watchFile(), so callers need not test for it.
    if (slot >= 0 && slot < kSlots) {
        slots[slot].state.store(0);
    }
}

}  // namespace qvcam::interruption
