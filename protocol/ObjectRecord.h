// The reply of the object-information and picture commands: one picture's
// size, date text, thumbnail size and protection flag.
#pragma once

#include <cstdint>

#include "protocol/PacketBuffer.h"

struct ObjectRecord {
    static constexpr std::uint32_t kSize = 52;  // payload bytes
    static constexpr std::uint32_t kDateSize = 15;

    // Decodes the record at the buffer's position.
    static ObjectRecord decode(PacketBuffer& buffer);

    std::uint32_t pictureSize = 0;
    std::uint8_t date[kDateSize] = {};  // "MM?DD?YY?hh?mm?", see ProtocolDatasets
    std::uint8_t field3 = 0;
    std::uint8_t field4 = 0;
    std::uint32_t thumbnailSize = 0;
    std::uint8_t field6 = 0;
    std::uint8_t protection = 0;  // nonzero: the picture may not be deleted
    std::uint8_t field9 = 0;
    std::uint32_t field10 = 0;
};
