// The device error value of a tree build that failed (drvInitializeWia's
// plDevErrVal): the camera error in the low 16 bits and, above them, the
// place (from 1) of the picture whose listing failed, or 0 when the listing
// failed before the pictures. An application of this driver reads both back
// to say which picture could not be listed, and why.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/win32/types.h"

struct ListingFailure {
    std::uint32_t picture = 0;  // from 1; 0: before the pictures
    std::uint32_t cameraError = 0;

    LONG deviceError() const {
        const std::uint32_t place = std::min<std::uint32_t>(picture, 0x7FFF);
        return static_cast<LONG>((place << 16) | (cameraError & 0xFFFF));
    }

    static ListingFailure fromDeviceError(LONG value) {
        const auto bits = static_cast<std::uint32_t>(value);
        return {bits >> 16, bits & 0xFFFF};
    }
};
