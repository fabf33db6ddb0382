// What a camera reports about itself and its pictures, asked over the framed
// link: the open, status and count commands, then object information for
// each picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/FrameLink.h"

struct PictureEntry {
    std::uint32_t handle = 0;
    std::uint32_t size = 0;
    std::uint32_t thumbnailSize = 0;
    std::string date;  // the camera's date text, printable characters only
    bool writeProtected = false;
};

struct CameraReport {
    std::uint16_t countArgument = 0;  // from the status record, for the count command
    std::uint32_t pictureCount = 0;
    std::vector<PictureEntry> pictures;
};

class CameraSurvey {
public:
    // Command codes of the camera.
    static constexpr std::uint8_t kOpen = 0xCE;
    static constexpr std::uint8_t kStatus = 0xC1;
    static constexpr std::uint8_t kCount = 0xC6;
    static constexpr std::uint8_t kObjectInfo = 0xC5;

    explicit CameraSurvey(FrameLink& link) : link_(link) {}

    // Runs every exchange; throws _PTPCommErrors. step() names the exchange
    // that was under way.
    CameraReport run();
    const char* step() const { return step_; }

private:
    void open();
    std::uint16_t status();
    std::uint32_t count(std::uint16_t argument);
    PictureEntry objectInfo(std::uint32_t handle);

    FrameLink& link_;
    const char* step_ = "open command";
};
