// One picture on the camera, shaped after the picture transfer protocol's
// ObjectInfo dataset.
#pragma once

#include <cstdint>

#include "protocol/WideString.h"

// Plain data for one picture; numbers start at zero, so a field that fillObjectInfo leaves alone,
// such as sequenceNumber, reads as 0.
class ObjectInfo {
public:
    virtual ~ObjectInfo() = default;

    std::uint32_t storageID = 0;
    std::uint16_t format = 0;
    std::uint16_t protectionStatus = 0;
    std::uint32_t objectCompressedSize = 0;
    std::uint16_t thumbFormat = 0;
    std::uint32_t thumbCompressedSize = 0;
    std::uint32_t thumbPixWidth = 0;
    std::uint32_t thumbPixHeight = 0;
    std::uint32_t imagePixWidth = 0;
    std::uint32_t imagePixHeight = 0;
    std::uint32_t imageBitDepth = 0;
    std::uint32_t parentObject = 0;
    std::uint16_t associationType = 0;
    std::uint32_t associationDesc = 0;
    std::uint32_t sequenceNumber = 0;
    // Assigning an empty WideString keeps the old text, so a reused object has to be rebuilt to
    // clear these.
    WideString filename;
    WideString captureDate;
    WideString modificationDate;
    WideString keywords;
};
