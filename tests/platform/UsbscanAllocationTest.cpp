// Overlapped calls that complete at once allocate nothing: a read of bytes
// already received and a write the device takes at once, on a handle opened
// as the transport opens its data handle. Counted by replacing the global
// allocation functions (this program only), per thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/win32/windows.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/sim/TestSupport.h"

namespace {
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

class UsbscanAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qvsim::test::useTestSocketDirectory().empty());
        simulator_ = std::make_unique<qvsim::CameraSimulator>(qvsim::SimulatorOptions{});
        handle_ = CreateFileA(simulator_->portName().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
        overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        CloseHandle(handle_);
        CloseHandle(overlapped_.hEvent);
    }
    // One call and its end, as the transport makes it; counts the
    // allocations of the call alone in callAllocations.
    DWORD call(bool write, std::uint8_t* bytes, DWORD size, BOOL& started) {
        const long before = allocations;
        started = write ? WriteFile(handle_, bytes, size, nullptr, &overlapped_)
                        : ReadFile(handle_, bytes, size, nullptr, &overlapped_);
        const DWORD error = started ? ERROR_SUCCESS : GetLastError();
        DWORD moved = 0;
        if (started || error == ERROR_IO_PENDING) {
            EXPECT_TRUE(GetOverlappedResult(handle_, &overlapped_, &moved, TRUE)) << GetLastError();
        }
        if (started) {
            callAllocations = allocations - before;
        }
        return moved;
    }

    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped_{};
    long callAllocations = -1;
};

TEST_F(UsbscanAllocation, CallsThatCompleteAtOnceAllocateNothing) {
    // The open command; the socket takes it at once.
    std::vector<std::uint8_t> frame = {0x02, 0xCE, 0x80, 0x8A, 0x84, 0x8D, 0x83, 0x03};
    BOOL started = FALSE;
    EXPECT_EQ(call(true, frame.data(), static_cast<DWORD>(frame.size()), started), frame.size());
    EXPECT_TRUE(started) << "a write the socket takes at once completes in the call";
    EXPECT_EQ(callAllocations, 0);

    // The answer, the reply's first byte (each may pend), then the reply's
    // second byte, which came with its first.
    std::uint8_t byte = 0;
    ASSERT_EQ(call(false, &byte, 1, started), 1u);
    ASSERT_EQ(call(false, &byte, 1, started), 1u);
    callAllocations = -1;
    ASSERT_EQ(call(false, &byte, 1, started), 1u);
    ASSERT_TRUE(started) << "bytes already received complete the call at once";
    EXPECT_EQ(callAllocations, 0);
}

}  // namespace
