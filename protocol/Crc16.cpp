/*
 * Computes the CRC a byte at a time from a table built at compile time, so no start-up code runs.
 */
#include "protocol/Crc16.h"

#include <array>

#include "platform/trace/Trace.h"

namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t index = 0; index < 256; ++index) {
        std::uint32_t crc = index << 8;
        for (int bit = 0; bit < 8; ++bit) {
            // Entry 1 starts as 0x0100; seven shifts bring it to 0x8000, the eighth XORs in the
            // polynomial, and the cast below leaves 0x1021.
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        table[index] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = makeTable();

}  // namespace

std::uint16_t Crc16::compute(const std::uint8_t* bytes, std::size_t count) {
    TRACE_SCOPE("Crc16", "compute");
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
    }
    return crc;
}
