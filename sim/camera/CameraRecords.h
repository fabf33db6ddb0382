// The payloads of the camera's status (0xC1) and object (0xC5, 0xB4) replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/camera/CameraSimulator.h"

namespace qvsim {

inline constexpr std::size_t kStatusRecordSize = 97;
inline constexpr std::size_t kObjectRecordSize = 52;
inline constexpr std::size_t kDateTextSize = 15;

// What the status record reports about the camera's memory.
struct CameraStatus {
    std::uint32_t pictureCount = 0;
    std::uint32_t bytesUsed = 0;
    std::uint32_t protectedCount = 0;
    std::uint32_t picturesTaken = 0;  // since power-on, deletions not subtracted
};

inline constexpr std::uint32_t kMemoryCapacity = 64u * 1024 * 1024;
inline constexpr std::uint32_t kTypicalPictureSize = 150000;  // for the free-space estimate

std::vector<std::uint8_t> statusRecord(const CameraStatus& status);
std::vector<std::uint8_t> objectRecord(const Picture& picture, std::uint16_t handle);
// The same record from the sizes alone (a hostile picture may announce any).
std::vector<std::uint8_t> objectRecordOf(std::uint32_t size, std::uint32_t thumbnailSize,
                                         const std::string& date, bool writeProtected,
                                         std::uint16_t handle);
// The 15 raw date bytes: date cut or padded with zero bytes.
std::vector<std::uint8_t> dateText(const std::string& date);

}  // namespace qvsim
