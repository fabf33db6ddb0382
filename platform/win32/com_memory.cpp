/*
 * Allocates BSTRs and task blocks with malloc and counts how many of each are live. SysAllocString
 * measures its text and leaves the work to SysAllocStringLen, which stores a byte count in front
 * of the characters. SysStringLen and SysFreeString step back over that prefix, so they must be
 * given the exact pointer the allocator returned. A count rises only once an allocation has
 * succeeded and falls with each non-null free.
 */
#include "platform/win32/com_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/win32/FaultInjection.h"
#include "platform/win32/wide.h"

namespace {

// Atomic, so threads can allocate and free at the same time without a lock.
std::atomic<long> liveBstrs{0};
std::atomic<long> liveTaskBlocks{0};

// A BSTR points just behind a 32-bit byte count; the text ends in a zero unit.
constexpr size_t kPrefix = sizeof(std::uint32_t);

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* source, UINT length) {
    if (win32::takeInjectedFault(win32::Fault::SysAllocString)) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    // The byte count has to fit the 32-bit prefix, so at most 0x7FFFFFF8 characters are accepted.
    if (bytes > 0xFFFFFFF0u) {
        return nullptr;
    }
    // For 3 characters this is 4 + 6 + 2 = 12 bytes: the prefix holds 6 and the returned pointer
    // is block + 4.
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    const auto byteCount = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteCount, kPrefix);
    auto* text = reinterpret_cast<BSTR>(block + kPrefix);
    if (source != nullptr) {
        std::memcpy(text, source, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    // The terminator is not part of the stored count.
    text[length] = 0;
    ++liveBstrs;
    return text;
}

BSTR SysAllocString(const OLECHAR* source) {
    if (source == nullptr) {
        return nullptr;
    }
    return SysAllocStringLen(source, static_cast<UINT>(wcslen(source)));
}

void SysFreeString(BSTR text) {
    if (text == nullptr) {
        return;
    }
    --liveBstrs;
    std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    std::uint32_t byteCount = 0;
    std::memcpy(&byteCount, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
    // The length comes from the prefix, so zero units inside the text are counted.
    return byteCount / sizeof(OLECHAR);
}

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
    if (win32::takeInjectedFault(win32::Fault::CoTaskMemAlloc)) {
        return nullptr;
    }
    // malloc(0) may return null, which a caller would take for a failure; one byte avoids that.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) {
        ++liveTaskBlocks;
    }
    return block;
}

void CoTaskMemFree(LPVOID block) {
    if (block == nullptr) {
        return;
    }
    --liveTaskBlocks;
    std::free(block);
}

namespace win32 {

long liveBstrCount() {
    return liveBstrs.load();
}
long liveTaskMemCount() {
    return liveTaskBlocks.load();
}

}  // namespace win32
