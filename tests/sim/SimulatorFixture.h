// The simulator tests' fixture: a raw host's exchanges with a simulator
// serving made-up pictures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/camera/CameraSimulator.h"
#include "tests/sim/RawHost.h"
#include "tests/sim/TestSupport.h"

namespace qvsim::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr auto kQuiet = 300ms;  // how long "nothing more arrives" is watched

// Not JPEG: the simulator serves bytes as they are. 0x03 bytes inside check
// that message boundaries, not byte values, end a transfer.
inline Picture fakePicture(std::size_t size, std::uint8_t seed, bool writeProtected = false) {
    Picture picture;
    picture.jpeg.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        picture.jpeg[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    }
    picture.thumbnail = Bytes(300 + seed, 0x03);
    picture.date = "07/12/01 21:3" + std::string(1, static_cast<char>('0' + seed % 10)) + '\0';
    picture.writeProtected = writeProtected;
    return picture;
}

inline std::vector<Picture> threePictures() {
    return {fakePicture(1000, 1), fakePicture(5000, 2, true), fakePicture(70000, 3)};
}

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(useTestSocketDirectory().empty()); }

    // ownWires: a wire of its own for each connection (cancels drop data),
    // so that each host reads its own answers whatever another left.
    static std::unique_ptr<CameraSimulator> start(std::vector<Picture> pictures = threePictures(),
                                                  bool pace = false, bool ownWires = false) {
        SimulatorOptions options;
        options.pictures = std::move(pictures);
        options.paceFullSpeed = pace;
        options.cancelDropsData = ownWires;
        return std::make_unique<CameraSimulator>(std::move(options));
    }

    // Sends a request, expects the 06 answer, returns the reply frame (not
    // yet acknowledged).
    static Bytes request(RawHost& host, const Bytes& frame) {
        host.sendBulk(frame);
        const auto answer = host.nextBulk();
        EXPECT_EQ(answer, Bytes{kAck});
        const auto reply = host.nextBulk();
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes{});
    }

    static Bytes payloadOf(const Bytes& reply) {
        return reply.size() < 10 ? Bytes{} : Bytes(reply.begin() + 5, reply.end() - 5);
    }
};

}  // namespace qvsim::test
