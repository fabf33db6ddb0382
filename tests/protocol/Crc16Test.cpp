/*
 * Checks the table-driven CRC-16 against known results and against a second, bit-by-bit
 * computation with polynomial 0x1021 and starting value 0, so that a wrong table entry shows even
 * for bytes the known frames do not contain.
 */
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Bit-by-bit reference of the same CRC, to check the table against.
std::uint16_t bitwise(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // Byte 0x01 enters as 0x0100; seven shifts make it 0x8000, and the eighth pushes the
            // top bit out and leaves 0x1021.
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

TEST(Crc16Test, KnownValues) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint16_t crc;
    };
    const std::string digits = "123456789";
    const std::vector<Case> cases = {
        {{digits.begin(), digits.end()}, 0x31C3},        // the published check value
        {{0xCE, 0x80}, 0xA4D3},                          // open command
        {{0xC5, 0x84, 0x80, 0x80, 0x80, 0x81}, 0x2AB4},  // object information, handle 1
        {{}, 0x0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc16::compute(c.bytes.data(), c.bytes.size()), c.crc);
    }
}

TEST(Crc16Test, TableAgreesWithTheBitwiseFormForEveryByteValue) {
    for (int first = 0; first < 256; ++first) {
        // 0x5A and 255 - first follow, so the carry from byte to byte is compared too.
        const std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(first), 0x5A,
                                                 static_cast<std::uint8_t>(255 - first)};
        ASSERT_EQ(Crc16::compute(bytes.data(), bytes.size()), bitwise(bytes)) << first;
    }
}

}  // namespace
