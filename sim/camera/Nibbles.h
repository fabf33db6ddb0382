// The camera's number coding: every coded byte has its top bit set and
// carries one 4-bit digit (most significant first), or 7 bits for the
// one-byte kind.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qvsim::nibbles {

inline void put7(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
}

inline void put16(std::vector<std::uint8_t>& out, unsigned value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0xF)));
    }
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// Strict decoding of four digit bytes: nullopt unless each is 0x80..0x8F.
inline std::optional<std::uint16_t> get16(const std::uint8_t* in) {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        if ((in[i] & 0xF0) != 0x80) {
            return std::nullopt;
        }
        value = value << 4 | (in[i] & 0x0F);
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace qvsim::nibbles
