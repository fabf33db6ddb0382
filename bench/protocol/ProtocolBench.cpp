// A 4 MiB getObject through FramedCameraProtocol (camera lock, picture
// command, bulk data, copy to the caller) against the link-level download of
// the same picture (FrameLink send, receive, receiveData) in the same run.
// Prints both, the ratio (target: at least 0.95) and the cost of one
// uncontended CameraLock acquire-and-release. One round of each side runs
// first unmeasured (first touches of the blocks, the simulator's first
// send); the rounds measured alternate their order and are paired (see
// bench/BenchRun.h).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRun.h"
#include "platform/win32/windows.h"
#include "protocol/CameraLock.h"
#include "protocol/FrameLink.h"
#include "protocol/FramedCameraProtocol.h"
#include "protocol/PtpCommErrors.h"
#include "sim/camera/CameraSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPictureSize = 4u << 20;
constexpr int kRounds = 200;  // even: as many rounds of each order
constexpr int kLockRounds = 5;
constexpr int kLocksPerRound = 2000;

double megabytesPerSecond(std::size_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// The link-level download: the picture command, its reply, the bulk data,
// and the buffer cut back to its working size as the link's contract asks
// after every bulk transfer. The lock and the copy to the caller are the
// protocol's extra work and are not done here.
double linkRound(FrameLink& link, const std::vector<std::uint8_t>& bytes) {
    const auto start = Clock::now();
    PacketBuffer& buffer = link.buffer();
    buffer.setLength(3);
    buffer.put16(1);
    link.send(FramedCameraProtocol::CMD_PICTURE);
    link.receive();
    const std::uint32_t size = buffer.get32();
    link.receiveData(size, nullptr);
    const auto received = Clock::now();
    const bool same = size == bytes.size() && std::memcmp(buffer.data(), bytes.data(), size) == 0;
    const auto compared = Clock::now();  // the check is not part of the download
    buffer.reserve(FrameLink::kWorkingSize);
    const auto end = Clock::now();
    if (!same) {
        throw std::runtime_error("link delivered wrong bytes");
    }
    return megabytesPerSecond(bytes.size(), (received - start) + (end - compared));
}

double protocolRound(CameraProtocol& camera, const std::vector<std::uint8_t>& bytes,
                     std::vector<std::uint8_t>& destination) {
    const auto start = Clock::now();
    camera.getObject(1, destination.data(), static_cast<std::uint32_t>(destination.size()),
                     nullptr);
    const auto end = Clock::now();
    if (destination != bytes) {
        throw std::runtime_error("protocol delivered wrong bytes");
    }
    return megabytesPerSecond(bytes.size(), end - start);
}

}  // namespace

int main() {
    // A namespace of our own: nothing else's camera table is touched.
    const std::string space = "bench-" + std::to_string(::getpid());
    ::setenv(win32::kObjectNamespaceVariable, space.c_str(), 1);
    std::printf("build: %s\n", bench::buildDescription());
    std::printf("load average at start: %s\n", bench::loadAverage().c_str());

    qvsim::Picture picture;
    picture.jpeg.resize(kPictureSize);
    for (std::size_t i = 0; i < kPictureSize; ++i) {
        picture.jpeg[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    }
    picture.thumbnail.assign(64, 0xFF);
    picture.date = "07/12/01 21:39 ";
    qvsim::SimulatorOptions options;
    options.pictures = {picture};
    qvsim::CameraSimulator simulator(std::move(options));
    const WideString port(simulator.portName().c_str());

    try {
        FrameLink link(port);
        FramedCameraProtocol camera(port);
        std::vector<std::uint8_t> destination(kPictureSize);
        std::vector<double> linkRates, protocolRates;
        linkRound(link, picture.jpeg);
        protocolRound(camera, picture.jpeg, destination);
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                linkRates.push_back(linkRound(link, picture.jpeg));
                protocolRates.push_back(protocolRound(camera, picture.jpeg, destination));
            } else {
                protocolRates.push_back(protocolRound(camera, picture.jpeg, destination));
                linkRates.push_back(linkRound(link, picture.jpeg));
            }
        }
        // The best round of each: other load only ever slows a round down.
        const double linkBest = bench::largest(linkRates);
        const double protocolBest = bench::largest(protocolRates);
        std::vector<double> ratios;
        for (int round = 0; round < kRounds; ++round) {
            ratios.push_back(protocolRates[round] / linkRates[round]);
        }
        const double ratio = bench::median(bench::orderFree(ratios));

        double bestMicroseconds = 1e9;
        for (int round = 0; round < kLockRounds; ++round) {
            const auto start = Clock::now();
            for (int i = 0; i < kLocksPerRound; ++i) {
                CameraLock lock(port);
            }
            const double microseconds =
                std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                kLocksPerRound;
            bestMicroseconds = std::min(bestMicroseconds, microseconds);
        }

        std::printf("4 MiB getObject, best of %d rounds each after one unmeasured\n", kRounds);
        std::printf("  link-level download    %9.1f MB/s\n", linkBest);
        std::printf("  FramedCameraProtocol   %9.1f MB/s\n", protocolBest);
        std::printf("  ratio of the bests      %8.3f\n", protocolBest / linkBest);
        std::printf("  ratio (median of pairs) %8.3f  (target >= 0.95) %s\n", ratio,
                    ratio >= 0.95 ? "met" : "NOT MET");
        std::printf("  the protocol second, first  %7.3f %7.3f  (medians of each order)\n",
                    bench::medianOfOrder(ratios, 0), bench::medianOfOrder(ratios, 1));
        std::printf("uncontended CameraLock acquire+release: %.2f us\n", bestMicroseconds);
        std::printf("load average at end: %s\n", bench::loadAverage().c_str());
        if (simulator.violations() != 0) {
            std::printf("simulator violations: %u\n", simulator.violations());
            return 1;
        }
        return ratio >= 0.95 ? 0 : 3;
    } catch (_PTPCommErrors error) {
        std::printf("camera error %#x\n", static_cast<unsigned>(error));
        return 1;
    }
}
