// How the framed protocol fills the PTP-shaped datasets: constants where the
// camera says nothing, the object record where it does.
#pragma once

#include <cstdint>

#include "protocol/DeviceInfo.h"
#include "protocol/ObjectInfo.h"
#include "protocol/ObjectRecord.h"
#include "protocol/StorageInfo.h"
#include "protocol/WideString.h"

namespace ProtocolDatasets {

inline constexpr std::uint16_t kFormatExifJpeg = 0x3801;
inline constexpr std::uint16_t kFormatJfif = 0x3808;
// Pictures of at least this many bytes are described as 960 x 1280.
inline constexpr std::uint32_t kLargePictureSize = 120000;

// Each fill starts from a new record, so nothing of the caller's old one stays.
void fillDeviceInfo(DeviceInfo& info);
void fillStorageInfo(StorageInfo& info);
void fillObjectInfo(ObjectInfo& info, std::uint32_t handle, const ObjectRecord& record);

// The camera's "MM?DD?YY?hh?mm?" as "YYYYMMDDThhmm00.0"; years above 75 are
// in the 1900s. The other characters are copied unchecked.
WideString convertDate(const std::uint8_t (&date)[ObjectRecord::kDateSize]);
// "IMG%.5d.jpg" of the handle's low 16 bits.
WideString defaultFileName(std::uint32_t handle);
// The device property's name for trace lines, by the code's low 16 bits.
const char* propertyName(std::uint32_t code);

}  // namespace ProtocolDatasets
