// One value of a camera device property. Lives in the protocol room because
// the protocol's operations carry it; the camera device model uses it too.
#pragma once

#include <cstdint>

#include "protocol/WideString.h"

class DevicePropValue {
public:
    DevicePropValue() = default;
    // Both copies take numbers and text, then make the three numbers equal.
    DevicePropValue(const DevicePropValue& other);
    DevicePropValue& operator=(const DevicePropValue& other);
    virtual ~DevicePropValue();

    // The value as a number, held three times; the camera device reads and
    // writes the third.
    std::uint32_t numbers[3] = {0, 0, 0};
    // The value of a string-typed property.
    WideString text;

private:
    void equalise();
};
