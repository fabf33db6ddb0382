#include "tests/camera/ArrayAllocationFailure.h"

#include <cstddef>
#include <new>

namespace cameratest {
namespace {

thread_local int failAt = 0;
thread_local int made = 0;

}  // namespace

void failNothrowArrayAllocation(int nth) {
    failAt = nth;
    made = 0;
}

int nothrowArrayAllocationsSinceArmed() {
    return made;
}

}  // namespace cameratest

// Behaves as the library's own, which calls the throwing form, unless this
// allocation was chosen to fail.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    using namespace cameratest;
    ++made;
    if (failAt != 0 && made == failAt) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
