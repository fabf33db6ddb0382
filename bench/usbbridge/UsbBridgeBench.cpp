// A picture downloaded through the device bridge from the emulated USB
// camera (the stand-in, the bridge process, libusb, the emulated device
// node) against the same download from the same simulator on the socket bus,
// in the same run, through the same protocol stack.
//
// The camera is paced as a real one (full speed, 1,216,000 B/s): the target
// is that the bridge costs next to nothing beside the camera's own time
// (ratio at least 0.9). The unpaced figures show the path's raw cost, which
// umockdev's per-request round trips dominate; they are no target.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/FramedCameraProtocol.h"
#include "protocol/PtpCommErrors.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/sim/TestSupport.h"
#include "tests/usbbridge/EmulatedUsbCamera.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPacedPicture = 2u << 20;
constexpr std::size_t kUnpacedPicture = 8u << 20;
constexpr int kPacedRounds = 5;
constexpr int kUnpacedRounds = 5;

qvsim::Picture picture(std::size_t size) {
    qvsim::Picture p;
    p.jpeg.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        p.jpeg[i] = static_cast<std::uint8_t>(i * 13 % 251);
    }
    p.thumbnail.assign(100, 0x03);
    p.date = std::string("01/02/03 04:05") + '\0';
    return p;
}

// Seconds for one getObject of picture 1 on an open session.
double download(FramedCameraProtocol& camera, const std::vector<std::uint8_t>& expected) {
    std::vector<std::uint8_t> bytes(expected.size());
    const auto start = Clock::now();
    camera.getObject(1, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (bytes != expected) {
        throw std::runtime_error("wrong bytes");
    }
    return seconds;
}

struct Figures {
    double direct;   // best seconds on the socket bus
    double bridged;  // best seconds through the bridge
    double ratio;    // median over neighbouring pairs of direct / bridged
};

Figures measure(bool pace, std::size_t size, int rounds) {
    qvsim::SimulatorOptions options;
    options.pictures.push_back(picture(size));
    options.paceFullSpeed = pace;
    const std::vector<std::uint8_t> expected = options.pictures[0].jpeg;
    qvsim::CameraSimulator simulator(std::move(options));
    usbemu::EmulatedUsbCamera usb(usbemu::cameraShape(64), simulator.portName());
    std::vector<double> direct;
    std::vector<double> bridged;
    {
        FramedCameraProtocol bus(WideString(simulator.portName().c_str()));
        FramedCameraProtocol bridge(WideString(usb.portName().c_str()));
        bus.openSession();
        bridge.openSession();
        // The open ends with the host's ACK, done for it once the bridge has
        // it. The camera must have it before the other path's first frame:
        // two port names take two camera locks, so nothing else keeps the
        // two hosts from meeting on the wire (only a benchmark does this).
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (usb.device().outTaken() < 2 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int round = 0; round < rounds; ++round) {
            direct.push_back(download(bus, expected));
            bridged.push_back(download(bridge, expected));
        }
        bus.closeSession();
        bridge.closeSession();
    }
    if (simulator.violations() != 0) {
        std::string log;
        for (const auto& line : simulator.violationLog()) {
            log += "\n  " + line;
        }
        throw std::runtime_error("the camera saw protocol violations:" + log);
    }
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        ratios.push_back(direct[round] / bridged[round]);
    }
    std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
    // The bridge leaves a second after its last user; the test bed must
    // outlive it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return {*std::min_element(direct.begin(), direct.end()),
            *std::min_element(bridged.begin(), bridged.end()), ratios[rounds / 2]};
}

}  // namespace

int main(int, char** argv) {
    usbemu::EmulatedUsbCamera::restartUnderPreload(argv);
    if (qvsim::test::useTestSocketDirectory().empty()) {
        std::fprintf(stderr, "no socket directory\n");
        return 1;
    }
    try {
        const Figures paced = measure(true, kPacedPicture, kPacedRounds);
        const Figures raw = measure(false, kUnpacedPicture, kUnpacedRounds);
        auto rate = [](std::size_t bytes, double seconds) { return bytes / 1e6 / seconds; };
        std::printf("getObject of %zu KiB from a camera paced at full speed, %d rounds each\n",
                    kPacedPicture >> 10, kPacedRounds);
        std::printf("  simulator on the socket bus     %8.3f MB/s\n",
                    rate(kPacedPicture, paced.direct));
        std::printf("  bridge + emulated USB camera    %8.3f MB/s\n",
                    rate(kPacedPicture, paced.bridged));
        std::printf("  ratio (median of pairs)         %8.3f  (target >= 0.9) %s\n", paced.ratio,
                    paced.ratio >= 0.9 ? "met" : "NOT MET");
        std::printf("getObject of %zu KiB unpaced (no target), %d rounds each\n",
                    kUnpacedPicture >> 10, kUnpacedRounds);
        std::printf("  simulator on the socket bus     %8.1f MB/s\n",
                    rate(kUnpacedPicture, raw.direct));
        std::printf("  bridge + emulated USB camera    %8.1f MB/s\n",
                    rate(kUnpacedPicture, raw.bridged));
        std::printf("  ratio (median of pairs)         %8.3f\n", raw.ratio);
        return paced.ratio >= 0.9 ? 0 : 3;
    } catch (_PTPCommErrors error) {
        std::printf("camera error %#x\n", static_cast<unsigned>(error));
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
    }
    return 1;
}
