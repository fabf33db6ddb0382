// The fixed mapping between the camera's 16-bit device-property codes and
// the WIA camera property IDs, read in both directions.
#pragma once

#include <cstdint>

#include "platform/wia/Properties.h"

namespace PropertyMapping {

// The camera code of a WIA property; 0 when it has none.
std::uint16_t wiaToCamera(PROPID id);
// The WIA property a camera property is carried into at initialisation; 0
// for codes that are not carried (among them those the camera device
// model never reads).
PROPID cameraToWia(std::uint16_t code);
// Whether reading a WIA property asks the camera for this code.
bool isReadFromCamera(std::uint16_t code);

}  // namespace PropertyMapping
