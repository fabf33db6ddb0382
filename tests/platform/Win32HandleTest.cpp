#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

class Probe : public win32::KernelObject {
public:
    explicit Probe(bool& destroyed) : destroyed_(destroyed) {}
    ~Probe() override { destroyed_ = true; }

private:
    bool& destroyed_;
};

}  // namespace

TEST(Win32Handles, ObjectLivesWhileAHandleOrAUserHoldsIt) {
    bool destroyed = false;
    auto& table = win32::HandleTable::instance();
    HANDLE handle = table.insert(std::make_shared<Probe>(destroyed));
    auto inUse = table.lookup(handle);
    ASSERT_NE(inUse, nullptr);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(destroyed);
    inUse.reset();
    EXPECT_TRUE(destroyed);
}

TEST(Win32Handles, ClosedAndUnknownHandlesAreInvalid) {
    bool destroyed = false;
    HANDLE handle = win32::HandleTable::instance().insert(std::make_shared<Probe>(destroyed));
    ASSERT_TRUE(CloseHandle(handle));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    DWORD read = 99;
    char byte;
    EXPECT_FALSE(ReadFile(handle, &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32Handles, NonFileObjectsRefuseFileOperations) {
    bool destroyed = false;
    HANDLE handle = win32::HandleTable::instance().insert(std::make_shared<Probe>(destroyed));
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(handle, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(handle);
}

TEST(Win32Memory, LocalAllocZeroesOnRequestAndFreesToNull) {
    auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(block[i], 0);
    }
    EXPECT_EQ(LocalFree(block), nullptr);
    void* empty = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr);
    LocalFree(empty);
}
