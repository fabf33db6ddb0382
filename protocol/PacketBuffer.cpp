#include "protocol/PacketBuffer.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/Trace.h"
#include "protocol/PtpCommErrors.h"

PacketBuffer::~PacketBuffer() = default;

void PacketBuffer::reserve(std::uint32_t n) {
    TRACE_SCOPE("PacketBuffer", "reserve");
    std::unique_ptr<std::uint8_t, FreeBlock> block;
    if (n > 0) {
        // Not zeroed: a picture's block is filled by the transfer, and
        // clearing megabytes that are about to be overwritten costs as much
        // as receiving them.
        block.reset(static_cast<std::uint8_t*>(std::malloc(n)));
        if (block == nullptr) {
            TRACE("cannot allocate %u bytes", n);
            throw PTP_COMM_NO_MEMORY;
        }
        const std::uint32_t kept = std::min(capacity_, n);
        if (kept > 0) {
            std::memcpy(block.get(), storage_.get(), kept);
        }
    }
    storage_ = std::move(block);
    capacity_ = n;
}

void PacketBuffer::growFor(std::uint32_t size) {
    const std::uint64_t end = std::uint64_t{position_} + size;
    if (end < capacity_) {
        return;
    }
    // Grow by half; never less than the write needs, so that a buffer that
    // is empty or was positioned far out still receives the bytes in bounds.
    const std::uint64_t grown = std::max<std::uint64_t>(capacity_ + capacity_ / 2, end + 1);
    if (grown > UINT32_MAX) {
        throw PTP_COMM_NO_MEMORY;
    }
    reserve(static_cast<std::uint32_t>(grown));
}

void PacketBuffer::put7(std::uint32_t value) {
    TRACE_SCOPE("PacketBuffer", "put7");
    growFor(1);
    storage_.get()[position_++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
}

void PacketBuffer::put16(std::uint32_t value) {
    TRACE_SCOPE("PacketBuffer", "put16");
    growFor(4);
    std::uint8_t* out = storage_.get() + position_;
    for (int shift = 12; shift >= 0; shift -= 4) {
        *out++ = static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0x0F));
    }
    position_ += 4;
}

void PacketBuffer::putBytes(const void* source, std::uint32_t count) {
    TRACE_SCOPE("PacketBuffer", "putBytes");
    if (count == 0) {
        return;
    }
    // Callers keep their bytes within the capacity; should one not, the block
    // grows rather than being overrun.
    if (std::uint64_t{position_} + count > capacity_) {
        growFor(count);
    }
    std::memcpy(storage_.get() + position_, source, count);
    position_ += count;
}

std::uint8_t PacketBuffer::byteAt(std::uint32_t offset) const {
    return offset < capacity_ ? storage_.get()[offset] : 0;
}

std::uint8_t PacketBuffer::get7() {
    TRACE_SCOPE("PacketBuffer", "get7");
    return byteAt(position_++) & 0x7F;
}

std::uint16_t PacketBuffer::get16() {
    TRACE_SCOPE("PacketBuffer", "get16");
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 4) | (byteAt(position_++) & 0x7F);
    }
    return static_cast<std::uint16_t>(value);
}

std::uint32_t PacketBuffer::get32() {
    TRACE_SCOPE("PacketBuffer", "get32");
    const std::uint32_t high = get16();
    const std::uint32_t low = get16();
    return high * 65536 + low;
}

void PacketBuffer::getBytes(void* destination, std::uint32_t count) {
    TRACE_SCOPE("PacketBuffer", "getBytes");
    const std::uint32_t n = count & 0xFF;
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::uint32_t inside =
        position_ < capacity_ ? std::min(n, capacity_ - position_) : std::uint32_t{0};
    if (inside > 0) {
        std::memcpy(out, storage_.get() + position_, inside);
    }
    std::memset(out + inside, 0, n - inside);
    position_ += n;
}

std::uint8_t* PacketBuffer::skip(std::uint32_t count) {
    TRACE_SCOPE("PacketBuffer", "skip");
    std::uint8_t* at = nullptr;
    if (storage_ != nullptr && position_ <= capacity_ && count <= capacity_ - position_) {
        at = storage_.get() + position_;
    }
    position_ += count;
    return at;
}
