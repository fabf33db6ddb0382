/*
 * Serves local blocks straight from the C heap.
 */
#include "platform/win32/memory.h"

#include <cstdlib>

#include "platform/win32/errors.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte block is still a distinct, freeable block.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    // Only LMEM_ZEROINIT has an effect; other flag bits are ignored.
    void* block = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return block;
}

// A null block is allowed, since free ignores it.
HLOCAL LocalFree(HLOCAL block) {
    std::free(block);
    return nullptr;
}
