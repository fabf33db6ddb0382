// One frame of the camera's protocol at a time: built with the put operations,
// sent, then overwritten by the reply and decoded with the get operations.
// Numbers travel nibble-encoded, every encoded byte with its top bit set.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/trace/Trace.h"

class PacketBuffer {
public:
    PacketBuffer() = default;
    virtual ~PacketBuffer();
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    // Replaces the block by one of exactly n bytes holding the first
    // min(capacity, n) old bytes; bytes beyond them are unspecified. The
    // position is kept. Throws PTP_COMM_NO_MEMORY, buffer unchanged, when the
    // block cannot be had.
    void reserve(std::uint32_t n);

    // The position is both the length being built and the read cursor.
    std::uint32_t length() const { return position_; }
    void setLength(std::uint32_t n) {
        TRACE_SCOPE("PacketBuffer", "setLength");
        position_ = n;
    }
    std::uint8_t* data() { return storage_.get(); }
    const std::uint8_t* data() const { return storage_.get(); }
    std::uint32_t capacity() const { return capacity_; }

    void put7(std::uint32_t value);
    void put16(std::uint32_t value);
    void putBytes(const void* source, std::uint32_t count);

    // Bytes past the end of the block decode as zero; the position still
    // advances, so a short reply can never make a decode leave the block.
    std::uint8_t get7();
    std::uint16_t get16();
    std::uint32_t get32();
    // Only the low 8 bits of count are used.
    void getBytes(void* destination, std::uint32_t count);
    // The address of the byte at the position, then the position advances by
    // count. nullptr when those count bytes do not all lie inside the block.
    std::uint8_t* skip(std::uint32_t count);

private:
    struct FreeBlock {
        void operator()(std::uint8_t* block) const { std::free(block); }
    };

    // Makes room for size more bytes at the position before a put.
    void growFor(std::uint32_t size);
    std::uint8_t byteAt(std::uint32_t offset) const;

    std::unique_ptr<std::uint8_t, FreeBlock> storage_;
    std::uint32_t position_ = 0;
    std::uint32_t capacity_ = 0;
};
