// Pictures from cameras whose transfers go wrong: every failed picture fails
// alone (the next one arrives whole), the camera lock is free afterwards, and
// an application can stop a slow transfer at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "protocol/FramedCameraProtocol.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/protocol/CameraTestSupport.h"
#include "tests/protocol/RawDevice.h"

using qvtest::thrown;
using qvtest::wide;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Throws the cancellation once it has seen `after` reports.
class CancellingSink : public ProgressSink {
public:
    explicit CancellingSink(int after) : after_(after) {}
    void reportProgress(std::int32_t /*percent*/) override {
        if (++reports >= after_) {
            cancelledAt = Clock::now();
            throw PTP_COMM_TRANSACTION_CANCELLED;
        }
    }
    int reports = 0;
    Clock::time_point cancelledAt{};

private:
    int after_;
};

class PictureTransfer : public qvtest::CameraTableTest {
protected:
    void SetUp() override {
        CameraTableTest::SetUp();
        qvsim::SimulatorOptions options;
        options.pictures = qvsim::makeSamplePictures(3);
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        port_ = simulator_->portName();
        camera_ = std::make_unique<FramedCameraProtocol>(wide(port_));
    }
    void TearDown() override {
        camera_.reset();
        EXPECT_EQ(simulator_->violations(), 0u);
        simulator_.reset();
        CameraTableTest::TearDown();
    }

    // Picture handle as the object record gives it; 0 or the error value.
    // fault is applied between the object record and the picture command.
    int fetch(std::uint32_t handle, Bytes& bytes, ProgressSink* sink = nullptr,
              const std::function<void(qvsim::CameraSimulator&)>& fault = {}) {
        ObjectInfo info;
        camera_->getObjectInfo(info, handle);
        if (fault) {
            fault(*simulator_);
        }
        bytes.assign(info.objectCompressedSize, 0xEE);
        return thrown([&] {
                   camera_->getObject(handle, bytes.data(), info.objectCompressedSize, sink);
               })
            .value_or(0);
    }
    // The picture after a failure comes whole, and nobody holds the camera.
    void expectNextPictureWhole() {
        EXPECT_TRUE(qvtest::cameraMutexIsFree(port_));
        EXPECT_EQ(simulator_->bulkBytesPending(), 0u) << "left on the wire";
        Bytes bytes;
        EXPECT_EQ(fetch(2, bytes), 0);
        EXPECT_EQ(bytes, simulator_->pictures()[1].jpeg);
    }

    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    std::string port_;
    std::unique_ptr<FramedCameraProtocol> camera_;
};

TEST_F(PictureTransfer, APictureThatDisagreesWithItsRecordsFailsAloneAndIsNotHandedOver) {
    const std::uint32_t size = static_cast<std::uint32_t>(simulator_->pictures()[0].jpeg.size());
    struct Case {
        const char* name;
        std::function<void(qvsim::CameraSimulator&)> fault;
        int error;
        std::chrono::milliseconds bound;  // the failure and the settling after it
    };
    const std::vector<Case> cases = {
        {"reply record announces 100 bytes", [](auto& s) { s.announcePictureSizeNext(100); },
         PTP_COMM_LINK_FAILURE, std::chrono::milliseconds(1500)},
        {"reply record announces more", [size](auto& s) { s.announcePictureSizeNext(size + 100); },
         PTP_COMM_LINK_FAILURE, std::chrono::milliseconds(1500)},
        {"50 bytes beyond the announced size", [](auto& s) { s.sendExtraBytesNext(50); },
         PTP_COMM_LINK_FAILURE, std::chrono::milliseconds(1500)},
        {"one byte beyond", [](auto& s) { s.sendExtraBytesNext(1); }, PTP_COMM_LINK_FAILURE,
         std::chrono::milliseconds(1500)},
        // The trailing byte is taken for data, then nothing more comes: the
        // transfer gives up after 3 s, the bytes still owed are waited for
        // as long again (a stalled camera would send them), then the wire is
        // left to the next exchange, which reads past anything late.
        {"50 bytes short", [](auto& s) { s.sendExtraBytesNext(-50); }, PTP_COMM_IO_FAILED,
         std::chrono::milliseconds(8000)},
        // The transfer gives up after 3 s of nothing; the rest, 2 s later,
        // is read out before the lock goes, so it never arrives as a reply
        // to a later command.
        {"stall of 5 s part way, then the rest", [](auto& s) { s.stallBulkNext(4000, 5000); },
         PTP_COMM_IO_FAILED, std::chrono::milliseconds(8000)},
        {"wrong status", [](auto& s) { s.wrongStatusNext(); }, PTP_COMM_LINK_FAILURE,
         std::chrono::milliseconds(1500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        const auto start = Clock::now();
        EXPECT_EQ(fetch(1, bytes, nullptr, c.fault), c.error);
        EXPECT_LT(Clock::now() - start, c.bound);
        expectNextPictureWhole();
    }
}

// A camera that trickles cannot be read out in time; this one drops an
// aborted transfer, so the link's cancel ends it (one that keeps its bytes
// holds them for the next reader: ATransferStoppedPartWay... below).
TEST_F(PictureTransfer, AnApplicationStopsATricklingTransferAtOnce) {
    simulator_->setCancelDropsData(true);
    simulator_->trickle(400);
    for (const int after : {1, 3}) {
        SCOPED_TRACE(after);
        CancellingSink sink(after);
        Bytes bytes;
        EXPECT_EQ(fetch(1, bytes, &sink), PTP_COMM_TRANSACTION_CANCELLED);
        // Settled and the lock given back well within a second.
        EXPECT_LT(Clock::now() - sink.cancelledAt, std::chrono::milliseconds(800));
        EXPECT_TRUE(qvtest::cameraMutexIsFree(port_));
        // The next exchange is in step at once, while the camera still trickles.
        EXPECT_EQ(camera_->getNumObjects(1, 0, 0), 3u);
    }
    simulator_->trickle(0);
    expectNextPictureWhole();
}

TEST_F(PictureTransfer, BulkDataBelowTheRateFloorFailsWithinOneWindow) {
    const std::uint32_t rate = FrameLink::kMinimumRate / 4;
    ASSERT_GT(simulator_->pictures()[0].jpeg.size(), rate * FrameLink::kRateWindowMs / 1000);
    simulator_->setCancelDropsData(true);  // as above: the rest would trickle on
    simulator_->trickle(rate);
    Bytes bytes;
    const auto start = Clock::now();
    EXPECT_EQ(fetch(1, bytes), PTP_COMM_IO_FAILED);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(FrameLink::kRateWindowMs));
    EXPECT_LT(took, std::chrono::milliseconds(FrameLink::kRateWindowMs + 2500));
    simulator_->trickle(0);
    expectNextPictureWhole();
}

// A camera that sends bulk data after a reply with a bad status, and bytes
// after a picture: the next command still meets its own reply.
class PictureTransferRaw : public qvtest::CameraTableTest {};

TEST_F(PictureTransferRaw, BytesLeftOnThePipeByAFailedExchangeAreDrainedBeforeTheNext) {
    auto frame = [](bool goodStatus, const Bytes& payload) {
        Bytes reply = {0x02, 0x99, 0x80, 0xE0, static_cast<std::uint8_t>(goodStatus ? 0xE0 : 0xE1)};
        reply.insert(reply.end(), payload.begin(), payload.end());
        reply.insert(reply.end(), {0x80, 0x80, 0x80, 0x80, 0x03});
        return reply;
    };
    Bytes count(40, 0x80);  // 32 unused bytes, then the count's eight digits
    count.back() = 0x87;    // 7 pictures
    int commands = 0;
    RawDevice device([&](RawDevice::Connection& connection) {
        while (auto request = connection.receiveBulk()) {
            ++commands;
            connection.sendBulk({0x00});
            if (commands == 1) {
                // Bad status, then bulk data and its trailing byte anyway.
                connection.sendBulk(frame(false, Bytes(52, 0x80)));
                connection.receiveBulk();
                connection.sendBulk(Bytes(3000, 0x41));
                connection.sendBulk({0x00});
            } else {
                connection.sendBulk(frame(true, count));
                connection.receiveBulk();
            }
        }
    });
    FramedCameraProtocol camera(wide(device.portName()));
    Bytes bytes(3000);
    EXPECT_EQ(thrown([&] { camera.getObject(1, bytes.data(), 3000, nullptr); }),
              PTP_COMM_LINK_FAILURE);
    EXPECT_EQ(camera.getNumObjects(1, 0, 0), 7u);
    EXPECT_EQ(camera.getNumObjects(1, 0, 0), 7u);
}

}  // namespace
