// The device-specific context of every WIA item: 8 bytes that the WIA service
// allocates with the item and frees with it. It ties the item to the camera
// object it stands for.
#pragma once

#include <cstdint>

struct ItemContext {
    std::uint32_t objectHandle;  // the camera's object handle; 0 for the root
    std::uint32_t objectSize;    // the picture's size on the camera; 0 until known
};
static_assert(sizeof(ItemContext) == 8, "the service allocates 8 bytes per item");
