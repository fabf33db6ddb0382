// The bridge tests run as umockdev's wrapper would run them: under its
// preload library (see EmulatedUsbCamera::restartUnderPreload).
#include <gtest/gtest.h>

#include "tests/usbbridge/EmulatedUsbCamera.h"

int main(int argc, char** argv) {
    usbemu::EmulatedUsbCamera::restartUnderPreload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
