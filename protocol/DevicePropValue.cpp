/*
 * Makes a copied value agree with itself: both copy paths end in equalise(), while the source
 * keeps its three numbers as they were.
 */
#include "protocol/DevicePropValue.h"

#include "platform/trace/Trace.h"

DevicePropValue::DevicePropValue(const DevicePropValue& other) : text(other.text) {
    TRACE_SCOPE("DevicePropValue", "DevicePropValue");
    numbers[0] = other.numbers[0];
    numbers[1] = other.numbers[1];
    numbers[2] = other.numbers[2];
    equalise();
}

DevicePropValue& DevicePropValue::operator=(const DevicePropValue& other) {
    TRACE_SCOPE("DevicePropValue", "operator=");
    numbers[0] = other.numbers[0];
    numbers[1] = other.numbers[1];
    numbers[2] = other.numbers[2];
    text = other.text;  // an empty text leaves ours as it is
    equalise();
    return *this;
}

DevicePropValue::~DevicePropValue() = default;

// Numbers 5, 3, 0 become 3, 3, 3, and 5, 0, 7 become 7, 7, 7. Three zeros match no branch and stay
// zero.
void DevicePropValue::equalise() {
    // The last nonzero of third, second, first wins.
    if (numbers[2] != 0) {
        numbers[0] = numbers[1] = numbers[2];
    } else if (numbers[1] != 0) {
        numbers[0] = numbers[2] = numbers[1];
    } else if (numbers[0] != 0) {
        numbers[1] = numbers[2] = numbers[0];
    }
}
