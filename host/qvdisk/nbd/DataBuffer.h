// Storage for a request's data. Buffers of 1 MiB and more are mapped for the
// request and unmapped after it, so that what clients held goes back to the
// system at once (the allocator would keep them at the top of its thread
// arenas, which trimming does not give back); smaller ones, the common
// case, come from the allocator and its reuse.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace nbd {

template <typename T>
struct MappedLargeAllocator {
    using value_type = T;
    static constexpr std::size_t kMapFrom = 1024 * 1024;

    MappedLargeAllocator() = default;
    template <typename U>
    MappedLargeAllocator(const MappedLargeAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMapFrom) {
            return static_cast<T*>(::operator new(bytes));
        }
        void* mapped =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(mapped);
    }
    void deallocate(T* p, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMapFrom) {
            ::operator delete(p);
        } else {
            munmap(p, bytes);
        }
    }
    template <typename U>
    bool operator==(const MappedLargeAllocator<U>&) const {
        return true;
    }
};

using DataBuffer = std::vector<std::uint8_t, MappedLargeAllocator<std::uint8_t>>;

}  // namespace nbd
