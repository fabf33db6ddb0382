/*
 * Keeps an atomic countdown per fault, set by injectFault and drawn down by takeInjectedFault.
 */
#include "platform/win32/FaultInjection.h"

#include <atomic>

namespace win32 {

namespace {
std::atomic<int> pending[static_cast<int>(Fault::Count)];
}

void injectFault(Fault fault, int count) {
    pending[static_cast<int>(fault)].store(count);
}

bool takeInjectedFault(Fault fault) {
    std::atomic<int>& left = pending[static_cast<int>(fault)];
    int now = left.load();
    while (now > 0) {
        // On failure now is reloaded, so racing callers cannot consume the same count.
        if (left.compare_exchange_weak(now, now - 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace win32
