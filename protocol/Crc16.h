// CRC-16/XMODEM (polynomial 0x1021, initial value 0, most significant bit
// first, no final XOR), computed byte-wise from a 256-entry table. The CRC of
// the ASCII digits "123456789" is 0x31C3.
#pragma once

#include <cstddef>
#include <cstdint>

class Crc16 {
public:
    static std::uint16_t compute(const std::uint8_t* bytes, std::size_t count);
};
