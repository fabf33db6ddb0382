// Waiting in tests for what another thread or process does: poll a condition
// until it holds, up to a bound far beyond what a loaded machine running
// sanitizers needs. A fixed sleep would guess instead, and which path a test
// covers would change with the machine's load.
#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

// Polls predicate every 2 ms until it holds (true) or bound has passed; then
// its last value.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qvtest
