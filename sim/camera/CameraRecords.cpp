#include "sim/camera/CameraRecords.h"

#include <algorithm>
#include <cstring>

#include "sim/camera/Nibbles.h"

namespace qvsim {

using nibbles::put16;
using nibbles::put32;
using nibbles::put7;

std::vector<std::uint8_t> dateText(const std::string& date) {
    std::vector<std::uint8_t> text(kDateTextSize, 0);
    std::memcpy(text.data(), date.data(), std::min(date.size(), kDateTextSize));
    return text;
}

// Field meanings are this simulated camera's own (docs/ARCHITECTURE.md lists
// them); the driver uses field 11 only.
std::vector<std::uint8_t> statusRecord(const CameraStatus& status) {
    std::vector<std::uint8_t> record;
    record.reserve(kStatusRecordSize);
    static const char kModel[] = "SIMCAM FW1.00  ";  // 1: model and firmware text
    record.insert(record.end(), kModel, kModel + kDateTextSize);
    put7(record, 100);  // 2: battery level, percent
    put7(record, 1);    // 3: picture quality: 0 economy, 1 normal, 2 fine
    put7(record, 0);    // 4: flash mode: 0 auto, 1 on, 2 off
    put16(record, kMemoryCapacity / 1024 / 1024);  // 5: memory card size, MiB
    put7(record, 0);                               // 6: self-timer: 0 off
    put16(record, 0x0100);                         // 7: firmware version, BCD
    put16(record, 0x0002);                         // 8: hardware revision
    put7(record, 1);                               // 9: power source: 0 battery, 1 USB
    put32(record, status.bytesUsed);               // 10: bytes used by pictures
    put32(record, status.pictureCount);            // 11: pictures stored
    const std::uint32_t free = kMemoryCapacity > status.bytesUsed
                                   ? (kMemoryCapacity - status.bytesUsed) / kTypicalPictureSize
                                   : 0;
    put32(record, free);  // 12: pictures that still fit
    put7(record, std::min<std::uint32_t>(status.protectedCount, 127));  // 13: protected pictures
    put32(record, kMemoryCapacity);       // 14: memory capacity, bytes
    put32(record, status.picturesTaken);  // 15: pictures taken since power-on
    put32(record, 0);                     // 16 to 18: reserved, zero
    put32(record, 0);
    put32(record, 0);
    return record;
}

std::vector<std::uint8_t> objectRecord(const Picture& picture, std::uint16_t handle) {
    return objectRecordOf(static_cast<std::uint32_t>(picture.jpeg.size()),
                          static_cast<std::uint32_t>(picture.thumbnail.size()), picture.date,
                          picture.writeProtected, handle);
}

std::vector<std::uint8_t> objectRecordOf(std::uint32_t size, std::uint32_t thumbnailSize,
                                         const std::string& date, bool writeProtected,
                                         std::uint16_t handle) {
    std::vector<std::uint8_t> record;
    record.reserve(kObjectRecordSize);
    put32(record, size);               // 1: picture size
    const auto text = dateText(date);  // 2: date text
    record.insert(record.end(), text.begin(), text.end());
    put7(record, 0);                       // 3: picture format: 0 JPEG
    put7(record, 1);                       // 4: quality it was taken at (as status field 3)
    put32(record, thumbnailSize);          // 5: thumbnail size
    put7(record, 0);                       // 6: flash fired: 0 no
    put7(record, writeProtected ? 1 : 0);  // 7: protection flag
    put32(record, handle);                 // 8: picture number on the card
    put7(record, 0);                       // 9: reserved
    put32(record, 0);                      // 10: reserved
    return record;
}

}  // namespace qvsim
