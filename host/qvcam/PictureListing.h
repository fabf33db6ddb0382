// What a camera holds, asked through the camera protocol: a session is
// opened, the storages listed, and each picture's information read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/CameraProtocol.h"

struct PictureEntry {
    std::uint32_t handle = 0;
    std::string fileName;
    std::uint32_t size = 0;
    std::uint32_t thumbnailSize = 0;
    std::string date;  // YYYYMMDDThhmmss.s
};

class PictureListing {
public:
    explicit PictureListing(CameraProtocol& camera) : camera_(camera) {}

    // Runs every operation; throws _PTPCommErrors. step() names the one
    // that was under way.
    std::vector<PictureEntry> run();
    const char* step() const { return step_; }

private:
    CameraProtocol& camera_;
    const char* step_ = "opening the session";
};
