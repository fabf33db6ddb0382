// The camera as a whole, shaped after the picture transfer protocol's
// DeviceInfo dataset.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/WideString.h"

// Copying follows each member's own rule: assigning one DeviceInfo over another replaces numbers
// and lists, but an empty text in the source leaves the target's text standing. To clear the
// texts, start from a new object.
class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;

    std::uint16_t standardVersion = 0;
    std::uint32_t vendorExtensionID = 0;
    std::uint16_t vendorExtensionVersion = 0;
    std::uint16_t functionalMode = 0;
    WideString vendorExtensionDesc;
    std::vector<std::uint16_t> operationsSupported;
    std::vector<std::uint16_t> eventsSupported;
    std::vector<std::uint16_t> devicePropertiesSupported;
    std::vector<std::uint16_t> captureFormats;
    std::vector<std::uint16_t> imageFormats;
    WideString manufacturer;
    WideString model;
    WideString deviceVersion;
    WideString serialNumber;
};
