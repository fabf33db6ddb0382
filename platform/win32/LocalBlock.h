// A local heap block that goes back to the heap on every way out unless it is
// handed over: pictures and thumbnails travel between rooms as LocalAlloc
// blocks that the receiver frees with LocalFree.
#pragma once

#include <cstddef>

#include "platform/win32/memory.h"

namespace win32 {

class LocalBlock {
public:
    LocalBlock() = default;
    // An empty holder (get() is null) when the block cannot be had.
    explicit LocalBlock(std::size_t size)
        : block_(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size))) {}
    ~LocalBlock() { reset(nullptr); }
    LocalBlock(const LocalBlock&) = delete;
    LocalBlock& operator=(const LocalBlock&) = delete;

    BYTE* get() const { return block_; }
    // Where a callee that allocates stores its block; any block held is freed.
    BYTE** out() {
        reset(nullptr);
        return &block_;
    }
    // Hands the block over; the holder is empty afterwards.
    BYTE* release() {
        BYTE* block = block_;
        block_ = nullptr;
        return block;
    }
    // Frees the block held and takes this one.
    void reset(BYTE* block) {
        if (block_ != nullptr) {
            LocalFree(block_);
        }
        block_ = block;
    }

private:
    BYTE* block_ = nullptr;
};

}  // namespace win32
