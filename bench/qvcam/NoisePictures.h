// Pictures for the qvcam benchmarks: noise (never decoded, so the transfer
// alone is measured) with a real thumbnail each, all of one date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/camera/CameraSimulator.h"

namespace qvbench {

inline std::vector<qvsim::Picture> noisePictures(int count, std::size_t size) {
    const std::vector<qvsim::Picture> samples = qvsim::makeSamplePictures(1);
    std::vector<qvsim::Picture> pictures;
    std::uint32_t random = 12345;
    for (int i = 0; i < count; ++i) {
        qvsim::Picture picture;
        picture.jpeg.resize(size);
        for (auto& byte : picture.jpeg) {
            random = random * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(random >> 24);
        }
        picture.thumbnail = samples[0].thumbnail;
        picture.date = std::string("07/12/01 21:39") + '\0';
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace qvbench
