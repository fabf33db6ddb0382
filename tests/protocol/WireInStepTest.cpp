// The wire in step against a camera that behaves as a USB device: the bytes
// of a transfer nobody finished stay on its endpoint until somebody reads
// them. A stopped or stalled transfer fails alone, the bytes still owed are
// read out before the camera lock goes, and the next exchange meets its own
// reply; an application's slow progress callback is not the camera's
// slowness.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/FramedCameraProtocol.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/protocol/CameraTestSupport.h"
#include "tests/sim/RawHost.h"
#include "tests/sim/TestSupport.h"
#include "tests/support/WaitUntil.h"

using qvtest::thrown;
using qvtest::wide;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

qvsim::Picture noise(std::size_t size, unsigned seed) {
    qvsim::Picture picture = qvsim::makeSamplePictures(1).at(0);
    picture.jpeg.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        picture.jpeg[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
    }
    return picture;
}

class StopAfter : public ProgressSink {
public:
    explicit StopAfter(int reports) : reports_(reports) {}
    void reportProgress(std::int32_t /*percent*/) override {
        if (--reports_ == 0) {
            stoppedAt = Clock::now();
            throw PTP_COMM_TRANSACTION_CANCELLED;
        }
    }
    Clock::time_point stoppedAt{};

private:
    int reports_;
};

// An application that takes its time over every report.
class SlowSink : public ProgressSink {
public:
    explicit SlowSink(milliseconds each) : each_(each) {}
    void reportProgress(std::int32_t percent) override {
        std::this_thread::sleep_for(each_);
        last = percent;
        ++reports;
    }
    int reports = 0;
    int last = -1;

private:
    milliseconds each_;
};

class WireInStep : public qvtest::CameraTableTest {
protected:
    void start(std::vector<qvsim::Picture> pictures, bool paced) {
        qvsim::SimulatorOptions options;
        options.pictures = std::move(pictures);
        options.paceFullSpeed = paced;
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        port_ = simulator_->portName();
        camera_ = std::make_unique<FramedCameraProtocol>(wide(port_));
    }
    void TearDown() override {
        camera_.reset();
        if (simulator_ != nullptr) {
            EXPECT_EQ(simulator_->violations(), 0u)
                << ::testing::PrintToString(simulator_->violationLog());
        }
        simulator_.reset();
        CameraTableTest::TearDown();
    }

    // 0 or the error value.
    int fetch(std::uint32_t handle, Bytes& bytes, ProgressSink* sink = nullptr) {
        ObjectInfo info;
        camera_->getObjectInfo(info, handle);
        bytes.assign(info.objectCompressedSize, 0xEE);
        return thrown([&] {
                   camera_->getObject(handle, bytes.data(), info.objectCompressedSize, sink);
               })
            .value_or(0);
    }
    // Nobody holds the camera, a fresh command is answered, nothing is left
    // on the wire, and every picture comes whole.
    void expectEveryPictureWhole() {
        EXPECT_TRUE(qvtest::cameraMutexIsFree(port_));
        EXPECT_EQ(camera_->getNumObjects(1, 0, 0), simulator_->pictureCount());
        EXPECT_EQ(simulator_->bulkBytesPending(), 0u);
        const auto pictures = simulator_->pictures();
        for (std::uint32_t handle = 1; handle <= pictures.size(); ++handle) {
            Bytes bytes;
            EXPECT_EQ(fetch(handle, bytes), 0) << handle;
            EXPECT_EQ(bytes, pictures[handle - 1].jpeg) << handle;
        }
    }

    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    std::string port_;
    std::unique_ptr<FramedCameraProtocol> camera_;
};

TEST_F(WireInStep, AStoppedTransferIsReadOutAtTheWireSpeedBeforeTheCameraGoes) {
    // 900 kB at full speed: about 0.75 s still owed when the application stops.
    start({noise(3000, 1), noise(900'000, 2)}, true);
    for (const bool drops : {false, true}) {
        SCOPED_TRACE(drops ? "a camera that drops an aborted transfer" : "a USB device");
        simulator_->setCancelDropsData(drops);
        StopAfter sink(2);
        Bytes bytes;
        EXPECT_EQ(fetch(2, bytes, &sink), PTP_COMM_TRANSACTION_CANCELLED);
        EXPECT_LT(Clock::now() - sink.stoppedAt, milliseconds(3000));
        EXPECT_EQ(simulator_->bulkBytesPending(), 0u) << "left for the next exchange";
        expectEveryPictureWhole();
    }
}

TEST_F(WireInStep, ACameraThatStallsAndGoesOnFailsThatPictureAloneAndStillAnswers) {
    // 100 kB of the picture, 5 s of nothing, then the rest: the transfer
    // gives up after the transport's 3 s, the rest is read out when it comes
    // (within FrameLink::kDrainIdleMs), and the camera answers a fresh
    // command at once. A stall is an I/O failure (3), not a camera gone (8).
    start({noise(3000, 1), noise(400'000, 2), noise(70'000, 3)}, true);
    simulator_->stallBulkNext(100'000, 5000);
    Bytes bytes;
    const auto begun = Clock::now();
    EXPECT_EQ(fetch(2, bytes), PTP_COMM_IO_FAILED);
    const auto took = Clock::now() - begun;
    EXPECT_GE(took, milliseconds(4500)) << "the lock went before the rest came";
    EXPECT_LT(took, milliseconds(9000));
    EXPECT_EQ(simulator_->bulkBytesPending(), 0u) << "left for the next exchange";
    const auto fresh = Clock::now();
    EXPECT_EQ(camera_->getNumObjects(1, 0, 0), 3u);
    EXPECT_LT(Clock::now() - fresh, milliseconds(1000));
    expectEveryPictureWhole();
}

TEST_F(WireInStep, BytesAHostThatDiedLeftAreReadPastByTheNextSession) {
    // A host dies part way through a picture too large for the socket: its
    // connection closes, and its camera lock goes with its last handle, so
    // nothing tells the next one. The next session's open reads past what
    // the camera still sends of that picture to its own reply.
    start({noise(3000, 1), noise(4'000'000, 2), noise(70'000, 3)}, false);
    const std::size_t connections = simulator_->connectionCount();
    {
        qvsim::test::RawHost host(port_);
        host.sendBulk(qvsim::test::requestFrame(qvsim::kPicture, qvsim::test::handlePayload(2)));
        EXPECT_EQ(host.nextBulk(), Bytes{0x06});
        EXPECT_TRUE(host.nextBulk().has_value());
        host.sendBulk({0x06});
        ASSERT_TRUE(qvtest::waitUntil([&] { return simulator_->bulkBytesPending() > 0; },
                                      std::chrono::seconds(10)));
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return simulator_->connectionCount() == connections; },
                                  std::chrono::seconds(10)));
    EXPECT_GT(simulator_->bulkBytesPending(), 1'000'000u);
    const auto opens = simulator_->commandCount(qvsim::kOpen);
    camera_->openSession();
    EXPECT_EQ(simulator_->commandCount(qvsim::kOpen), opens + 1) << "the open is the probe";
    expectEveryPictureWhole();
}

TEST_F(WireInStep, AnApplicationsSlowProgressCallbackIsNotTheCamerasSlowness) {
    // 48 kB in 2048-byte pieces, 300 ms in the callback after each: about
    // 7 s, at 6.8 kB/s if the application's time counted against the
    // camera's 8 KiB/s floor.
    start({noise(48 * 1024, 1)}, false);
    SlowSink sink(milliseconds(300));
    Bytes bytes;
    EXPECT_EQ(fetch(1, bytes, &sink), 0);
    EXPECT_EQ(bytes, simulator_->pictures()[0].jpeg);
    EXPECT_EQ(sink.reports, 24);
    EXPECT_EQ(sink.last, 100);
}

}  // namespace
