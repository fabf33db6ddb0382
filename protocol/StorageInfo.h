// One storage of the camera, shaped after the picture transfer protocol's
// StorageInfo dataset.
#pragma once

#include <cstdint>

#include "protocol/WideString.h"

class StorageInfo {
public:
    virtual ~StorageInfo() = default;

    std::uint16_t storageType = 0;
    std::uint16_t filesystemType = 0;
    std::uint16_t accessCapability = 0;
    std::uint64_t maxCapacity = 0;
    std::uint64_t freeSpaceInBytes = 0;
    std::uint32_t freeSpaceInImages = 0;
    WideString storageDescription;
    WideString volumeLabel;
};
