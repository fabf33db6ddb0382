// The camera's frame check: CRC-16/XMODEM (polynomial 0x1021, initial value
// 0, no final XOR), table driven.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvsim {

std::uint16_t crc16Xmodem(const std::uint8_t* bytes, std::size_t size);

}  // namespace qvsim
