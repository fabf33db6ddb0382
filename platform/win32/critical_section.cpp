#include "platform/win32/critical_section.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::recursive_mutex& lockOf(LPCRITICAL_SECTION section) {
    if (section == nullptr || section->lock == nullptr) {
        // Using a section that was never initialised (or already deleted)
        // is a caller fault that would otherwise corrupt memory.
        std::fputs("critical section used without InitializeCriticalSection\n", stderr);
        std::abort();
    }
    return *static_cast<std::recursive_mutex*>(section->lock);
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->lock = new std::recursive_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    lockOf(section).lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    lockOf(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete static_cast<std::recursive_mutex*>(section->lock);
    section->lock = nullptr;
}
