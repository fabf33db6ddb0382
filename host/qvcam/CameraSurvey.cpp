#include "host/qvcam/CameraSurvey.h"

#include <algorithm>

namespace {

// The constant the count command carries after its argument.
constexpr std::uint8_t kCountConstant[4] = {0x01, 0x00, 0x00, 0x00};
// Handles travel as 16 bits, so no camera can name more pictures.
constexpr std::uint32_t kMaxHandles = 0xFFFF;
constexpr std::uint32_t kDateTextSize = 15;

}  // namespace

CameraReport CameraSurvey::run() {
    CameraReport report;
    open();
    report.countArgument = status();
    report.pictureCount = count(report.countArgument);
    const std::uint32_t handles = std::min(report.pictureCount, kMaxHandles);
    for (std::uint32_t handle = 1; handle <= handles; ++handle) {
        report.pictures.push_back(objectInfo(handle));
    }
    return report;
}

void CameraSurvey::open() {
    step_ = "open command";
    link_.buffer().setLength(3);
    link_.send(kOpen);
    link_.receive();
}

std::uint16_t CameraSurvey::status() {
    step_ = "status command";
    PacketBuffer& buffer = link_.buffer();
    buffer.setLength(3);
    link_.send(kStatus);
    link_.receive();
    // Fields 1 to 10 of the status record, by their widths: 15 raw bytes,
    // three 7-bit values, a 16-bit one, a 7-bit one, two 16-bit ones, a 7-bit
    // one and a 32-bit one. Field 11 holds the count argument.
    buffer.skip(15);
    buffer.get7();
    buffer.get7();
    buffer.get7();
    buffer.get16();
    buffer.get7();
    buffer.get16();
    buffer.get16();
    buffer.get7();
    buffer.get32();
    return static_cast<std::uint16_t>(buffer.get32());
}

std::uint32_t CameraSurvey::count(std::uint16_t argument) {
    step_ = "count command";
    PacketBuffer& buffer = link_.buffer();
    buffer.setLength(3);
    buffer.put16(argument);
    buffer.putBytes(kCountConstant, sizeof kCountConstant);
    link_.send(kCount);
    link_.receive();
    buffer.skip(32);
    return buffer.get32();
}

PictureEntry CameraSurvey::objectInfo(std::uint32_t handle) {
    step_ = "object information command";
    PacketBuffer& buffer = link_.buffer();
    buffer.setLength(3);
    buffer.put16(handle);
    link_.send(kObjectInfo);
    link_.receive();

    PictureEntry entry;
    entry.handle = handle;
    entry.size = buffer.get32();
    char date[kDateTextSize];
    buffer.getBytes(date, kDateTextSize);
    for (const char c : date) {
        if (c >= 0x20 && c < 0x7F) {
            entry.date += c;
        }
    }
    while (!entry.date.empty() && entry.date.back() == ' ') {
        entry.date.pop_back();
    }
    buffer.get7();
    buffer.get7();
    entry.thumbnailSize = buffer.get32();
    buffer.get7();
    entry.writeProtected = buffer.get7() != 0;
    return entry;
}
