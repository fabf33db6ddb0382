// The description of one camera device property, with the fields of the
// protocol's DevicePropDesc dataset.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/DevicePropValue.h"

class DevicePropDesc {
public:
    static constexpr std::uint16_t kStringType = 0xFFFF;

    DevicePropDesc() = default;
    DevicePropDesc(const DevicePropDesc& other) = default;
    // Field by field, each value by its own copy rule.
    DevicePropDesc& operator=(const DevicePropDesc& other) = default;
    virtual ~DevicePropDesc();

    std::uint16_t propertyCode = 0;
    std::uint16_t dataType = 0;  // kStringType for a string
    std::uint8_t getSet = 0;
    DevicePropValue factoryDefault;
    DevicePropValue currentValue;
    std::uint8_t formFlag = 0;
    DevicePropValue minimum;
    DevicePropValue maximum;
    DevicePropValue step;
    std::uint16_t valueCount = 0;
    std::vector<DevicePropValue> values;
};
