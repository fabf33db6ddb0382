// The one class under which the driver is registered with the still-image
// service.
#pragma once

#include "platform/win32/types.h"

// {5A3C1F52-8E27-4D6B-9C41-3E7B2D90A6F4}
inline constexpr CLSID CLSID_QvWiaZph = {
    0x5A3C1F52, 0x8E27, 0x4D6B, {0x9C, 0x41, 0x3E, 0x7B, 0x2D, 0x90, 0xA6, 0xF4}};
