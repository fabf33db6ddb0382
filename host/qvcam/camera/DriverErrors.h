// What the camera driver's answers mean to a person: its results, the camera
// error values it hands back in device error values, and the limits an
// application runs into.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wia/Wia.h"

namespace qvcam {

// The camera errors the driver reports (the low 16 bits of a listing's
// device error value).
enum class CameraError : std::uint32_t {
    DeviceNotOpened = 1,
    NoMemory = 2,
    NoAnswer = 3,
    Gone = 8,
    LinkFailure = 0x2000,
};

// The cameras the driver serves at once, across every process; a further
// one finds its table full and is refused as busy.
inline constexpr unsigned kCamerasAtOnce = 6;
inline constexpr HRESULT kTableFullResult = WIA_ERROR_BUSY;

// "0x80004005".
std::string hexResult(HRESULT result);

// One line for a failed driver call: the hexadecimal result and its meaning.
std::string describeResult(HRESULT result);

// "the camera does not answer (camera error 0x0003)".
std::string describeCameraError(std::uint32_t error);

// Why the listing failed, from the device error value the driver gave (0:
// none, the result alone says it).
std::string describeListingFailure(LONG deviceError, HRESULT result);

}  // namespace qvcam
