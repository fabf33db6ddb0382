// The qvcam benchmarks' pictures and their baseline: noise pictures (never
// decoded, so the transfer alone is measured) with a real thumbnail each, all
// of one date, and the wire time of fetching them through the camera protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/CameraProtocol.h"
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

// Seconds to fetch pictures 1..n through getObject, one after the other,
// each checked against the camera's bytes.
inline double wireRound(CameraProtocol& camera, const std::vector<qvsim::Picture>& pictures) {
    // Made before the clock starts; pictures of one size need no other.
    std::vector<std::uint8_t> destination(pictures.empty() ? 0 : pictures.front().jpeg.size());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        destination.resize(pictures[i].jpeg.size());
        camera.getObject(static_cast<std::uint32_t>(i + 1), destination.data(),
                         static_cast<std::uint32_t>(destination.size()), nullptr);
        if (destination != pictures[i].jpeg) {
            throw std::runtime_error("the protocol delivered wrong bytes");
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qvbench
