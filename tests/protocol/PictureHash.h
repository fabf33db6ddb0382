// The hash by which the camera worker processes report what they downloaded
// and the test checks it: both sides must use the same one.
#pragma once

#include <cstdint>
#include <vector>

namespace qvtest {

inline std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 0x100000001B3ull;
    }
    return hash;
}

}  // namespace qvtest
