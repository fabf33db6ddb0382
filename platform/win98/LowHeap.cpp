/*
 * Hands out anonymous mappings below 4 GiB and remembers each one's size and guard flag, keyed by
 * its address. Blocks and page runs share one table: map records what mapLow returned, unmap looks
 * it up to know how much to release, and the destructor unmaps what is left.
 */
#include "platform/win98/LowHeap.h"

#include <sys/mman.h>

#include <cstdint>

namespace win98 {

namespace {

// Rounds up to whole pages: 1 gives 4096, 4096 stays, 4097 gives 8192.
std::size_t roundToPages(std::size_t bytes) {
    return (bytes + kPageSize - 1) / kPageSize * kPageSize;
}

}  // namespace

void* mapLow(std::size_t bytes, bool guard) {
    const std::size_t length = roundToPages(bytes == 0 ? 1 : bytes) + (guard ? kPageSize : 0);
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (address == MAP_FAILED) {
        return nullptr;
    }
    // The end is exclusive, so a mapping that stops exactly at 4 GiB still passes.
    if (reinterpret_cast<std::uintptr_t>(address) + length > 0x100000000ull) {
        munmap(address, length);
        return nullptr;
    }
    if (guard) {
        mprotect(static_cast<char*>(address) + length - kPageSize, kPageSize, PROT_NONE);
    }
    return address;
}

// bytes and guard must be those given to mapLow, because the length is computed again from them.
void unmapLow(void* address, std::size_t bytes, bool guard) {
    if (address != nullptr) {
        munmap(address, roundToPages(bytes == 0 ? 1 : bytes) + (guard ? kPageSize : 0));
    }
}

LowHeap::~LowHeap() {
    for (auto& [address, mapping] : mappings_) {
        unmapLow(address, mapping.bytes, mapping.guard);
    }
}

void* LowHeap::map(std::size_t bytes, bool guard) {
    void* address = mapLow(bytes, guard);
    if (address != nullptr) {
        qvthreads::MutexLock lock(mutex_);
        mappings_.emplace(address, Mapping{bytes, guard});
    }
    return address;
}

void LowHeap::unmap(void* address, bool guard) {
    if (address == nullptr) {
        return;
    }
    Mapping mapping{};
    {
        qvthreads::MutexLock lock(mutex_);
        auto it = mappings_.find(address);
        if (it == mappings_.end() || it->second.guard != guard) {
            return;  // not ours: leave it alone rather than unmap a stranger
        }
        mapping = it->second;
        // The entry goes before the memory does. Once unmapped, the address can be handed to
        // another thread, whose emplace would not replace a stale entry.
        mappings_.erase(it);
    }
    unmapLow(address, mapping.bytes, mapping.guard);
}

void* LowHeap::allocate(std::size_t bytes) {
    return map(bytes, false);
}

void LowHeap::free(void* block) {
    unmap(block, false);
}

void* LowHeap::allocatePages(std::size_t pages) {
    return map(pages * kPageSize, true);
}

void LowHeap::freePages(void* run) {
    unmap(run, true);
}

std::size_t LowHeap::outstandingBlocks() const {
    qvthreads::MutexLock lock(mutex_);
    return mappings_.size();
}

}  // namespace win98
