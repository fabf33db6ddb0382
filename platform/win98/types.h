// Basic types of the 32-bit Windows 98 world: every address field is 32 bits.
#pragma once

#include <cstdint>

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using CCHAR = std::int8_t;
using BOOLEAN = std::uint8_t;
using NTSTATUS = std::int32_t;
using ACCESS_MASK = std::uint32_t;
