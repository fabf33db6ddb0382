// The reply of the camera's status command. Only field 11 is used (its low
// 16 bits are the argument of the count command); the others are kept as
// decoded, their meaning being the camera's own.
#pragma once

#include <cstdint>

#include "protocol/PacketBuffer.h"

struct StatusRecord {
    static constexpr std::uint32_t kSize = 97;  // payload bytes

    // Decodes the record at the buffer's position; field 4 is read and dropped.
    static StatusRecord decode(PacketBuffer& buffer);

    std::uint16_t countArgument() const { return static_cast<std::uint16_t>(field11); }

    std::uint8_t field1[15] = {};
    std::uint8_t field2 = 0;
    std::uint8_t field3 = 0;
    std::uint16_t field5 = 0;
    std::uint8_t field6 = 0;
    std::uint16_t field7 = 0;
    std::uint16_t field8 = 0;
    std::uint8_t field9 = 0;
    std::uint32_t field10 = 0;
    std::uint32_t field11 = 0;
    std::uint32_t field12 = 0;
    std::uint8_t field13 = 0;
    std::uint32_t field14 = 0;
    std::uint32_t field15 = 0;
    std::uint32_t field16 = 0;
    std::uint32_t field17 = 0;
    std::uint32_t field18 = 0;
};
