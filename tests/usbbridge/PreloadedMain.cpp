// The bridge tests run as umockdev's wrapper would run them: with its
// preload library, so that this process sees its own test bed (the removal
// events it sends are built from the emulated sysfs). A process started
// without it starts itself again with it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/usbbridge/EmulatedUsbCamera.h"

int main(int argc, char** argv) {
    if (!umockdev_in_mock_environment() && std::getenv("QV_UMOCKDEV_REEXEC") == nullptr) {
        usbemu::EmulatedUsbCamera::preloadForChildren();
        ::setenv("QV_UMOCKDEV_REEXEC", "1", 1);  // once: never loop
        ::execv("/proc/self/exe", argv);
        std::perror("cannot start again under umockdev's preload library");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
