// Memory below 4 GiB for everything the 32-bit world addresses: blocks (pool,
// IOPs, DCBs) and runs of pages. Each mapping is checked to end below 4 GiB;
// runs of pages carry an inaccessible guard page behind them so that an
// overrun faults at once instead of corrupting a neighbour.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>

#include "platform/threads/ThreadSafety.h"

namespace win98 {

inline constexpr std::size_t kPageSize = 4096;

// Maps bytes (rounded up to pages) of zeroed memory below 4 GiB, plus a guard
// page behind when guard is set. Returns nullptr when no such memory exists.
void* mapLow(std::size_t bytes, bool guard = false);
void unmapLow(void* address, std::size_t bytes, bool guard = false);

class LowHeap {
public:
    LowHeap() = default;
    ~LowHeap();
    LowHeap(const LowHeap&) = delete;
    LowHeap& operator=(const LowHeap&) = delete;

    // Zeroed block; nullptr when memory is exhausted.
    void* allocate(std::size_t bytes);
    void free(void* block);

    // Zeroed, page-aligned run of pages with a guard page behind it.
    void* allocatePages(std::size_t pages);
    void freePages(void* run);

    std::size_t outstandingBlocks() const;

private:
    struct Mapping {
        std::size_t bytes;
        bool guard;
    };
    void* map(std::size_t bytes, bool guard);
    void unmap(void* address, bool guard);

    mutable qvthreads::Mutex mutex_;
    std::map<void*, Mapping> mappings_ QV_GUARDED_BY(mutex_);
};

}  // namespace win98
