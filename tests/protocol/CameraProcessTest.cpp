// Several processes, each with its own protocol object, share one camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/FramedCameraProtocol.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/protocol/CameraTestSupport.h"
#include "tests/protocol/PictureHash.h"
#include "tests/support/WaitUntil.h"

namespace {

using qvtest::fnv1a;

class CameraProcesses : public qvtest::CameraTableTest {
protected:
    void SetUp() override {
        // The base fixture's SetUp is overridden, so it has to be called explicitly.
        CameraTableTest::SetUp();
        qvsim::SimulatorOptions options;
        options.pictures = qvsim::makeSamplePictures(4);
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        port_ = simulator_->portName();
        const auto pictures = simulator_->pictures();
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const auto& jpeg = pictures[i].jpeg;
            char line[96];
            // The format must match the worker's output to the character: number from 1, size and
            // a 16-digit hash. The longest possible line is 8 + 20 + 1 + 20 + 1 + 16 = 66
            // characters, which fits the buffer.
            std::snprintf(line, sizeof line, "picture %zu %zu %016" PRIx64, i + 1, jpeg.size(),
                          fnv1a(jpeg));
            expected_.insert(line);
        }
    }

    // A camera of these pictures instead of the sample ones.
    void restart(std::vector<qvsim::Picture> pictures) {
        simulator_.reset();
        qvsim::SimulatorOptions options;
        options.pictures = std::move(pictures);
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        port_ = simulator_->portName();
        expected_.clear();
        const auto now = simulator_->pictures();
        for (std::size_t i = 0; i < now.size(); ++i) {
            char line[96];
            std::snprintf(line, sizeof line, "picture %zu %zu %016" PRIx64, i + 1,
                          now[i].jpeg.size(), fnv1a(now[i].jpeg));
            expected_.insert(line);
        }
    }

    std::unique_ptr<qvtest::ChildProcess> start(std::vector<std::string> arguments) {
        return std::make_unique<qvtest::ChildProcess>(QV_CAMERA_WORKER, arguments);
    }

    // Reads a download worker's report to its end; true when it downloaded
    // every picture byte for byte.
    bool downloadedEverything(qvtest::ChildProcess& worker) {
        // In a set, a line reported several times counts once and the order does not matter. A
        // picture received with different bytes would have another hash and add a line that is not
        // expected.
        std::set<std::string> pictures;
        for (;;) {
            const std::string line = worker.readLine(std::chrono::seconds(60));
            if (line == "done") {
                break;
            }
            // Any other line ends the check at once, without waiting for the worker to finish.
            if (line.rfind("picture ", 0) != 0) {
                ADD_FAILURE() << "worker said: '" << line << "'";
                return false;
            }
            pictures.insert(line);
        }
        EXPECT_EQ(worker.wait(), 0);
        EXPECT_EQ(pictures, expected_);
        return pictures == expected_;
    }

    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    std::string port_;
    std::set<std::string> expected_;
};

}  // namespace

TEST_F(CameraProcesses, ShareTheCameraWithoutInterleavingAndLeaveNoTable) {
    std::vector<std::unique_ptr<qvtest::ChildProcess>> workers;
    // All workers are started before the first report is read, so that they run at the same time
    // and compete for the camera.
    for (int i = 0; i < 4; ++i) {
        workers.push_back(start({"download", port_, "3"}));
    }
    for (auto& worker : workers) {
        EXPECT_TRUE(downloadedEverything(*worker));
    }
    EXPECT_EQ(simulator_->violations(), 0u);
    for (const auto& line : simulator_->violationLog()) {
        ADD_FAILURE() << line;
    }
    // Four workers, three rounds and four pictures make 48 picture commands. An exact match also
    // means that none was sent twice.
    EXPECT_EQ(simulator_->commandCount(qvsim::kPicture), 4u * 3u * 4u);

    // Every process that registered is gone, and so is the table.
    EXPECT_FALSE(qvtest::tableBytes().has_value());
    CameraHandleRegistry::registerCamera(qvtest::wide("fresh"));
    EXPECT_EQ(qvtest::tableRecords(),
              (std::vector<qvtest::Record>{{"fresh", "Global\\QvZelphMutexfresh", 1}}));
}

TEST_F(CameraProcesses, KilledLockHolderDoesNotStopTheOthers) {
    auto holder = start({"hold", port_});
    // The others start only after the holder reports its lock; otherwise one of them could take it
    // first and reach the camera.
    ASSERT_EQ(holder->readLine(), "locked");
    auto first = start({"download", port_, "1"});
    auto second = start({"download", port_, "1"});
    // Both register (however slowly they start), then wait on the lock: no
    // command reaches the camera meanwhile.
    EXPECT_TRUE(qvtest::waitUntil([] { return qvtest::tableRecords().at(0).references >= 3; },
                                  std::chrono::seconds(30)));
    // The reference count shows that both have registered, not that they have reached the lock.
    // The pause gives them time to get there and to send something if the lock did not hold them
    // back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(simulator_->receivedFrames().size(), 0u);
    // One reference for the holder and one for each of the two downloaders.
    EXPECT_EQ(qvtest::tableRecords().at(0).references, 3u);

    holder->kill();
    EXPECT_EQ(holder->wait(), -1);
    // Both downloads can finish only if the dead holder's lock passes on to a waiting process.
    EXPECT_TRUE(downloadedEverything(*first));
    EXPECT_TRUE(downloadedEverything(*second));
    EXPECT_EQ(simulator_->violations(), 0u);

    // The killed holder never unregistered; the table still goes with the
    // last of its holders.
    EXPECT_FALSE(qvtest::tableBytes().has_value());
}

// Four processes change the table at the same time, each under its own name. With the anchor that
// makes at most five records, below the limit of six, so no registration is refused for lack of
// room.
TEST_F(CameraProcesses, ConcurrentRegistrationsLoseAndDuplicateNothing) {
    CameraHandleRegistry::registerCamera(qvtest::wide("anchor"));  // keeps the table here
    std::vector<std::unique_ptr<qvtest::ChildProcess>> workers;
    for (const char* name : {"w0", "w1", "w2", "w3"}) {
        workers.push_back(start({"churn", name, "300"}));
    }
    for (auto& worker : workers) {
        EXPECT_EQ(worker->readLine(std::chrono::seconds(60)), "done");
        EXPECT_EQ(worker->wait(), 0);
    }
    // Only the anchor with its one reference may remain. A lost update would leave a worker's
    // record behind or damage the anchor's.
    EXPECT_EQ(qvtest::tableRecords(),
              (std::vector<qvtest::Record>{{"anchor", "Global\\QvZelphMutexanchor", 1}}));
}

// A camera keeps the bytes of a transfer its reader gave up until somebody
// reads them, and the next process to write reads them first. Pictures of
// 4 MB do not fit the socket, so most of one stays on the camera while its
// reader stops: one that cancels reads the rest out before it lets the
// camera go; one killed part way leaves it, and the next process reads past
// it to its own replies.
TEST_F(CameraProcesses, ATransferStoppedPartWayLeavesNothingTheNextProcessMistakesForAReply) {
    auto picture = [](std::size_t size, unsigned seed) {
        qvsim::Picture p = qvsim::makeSamplePictures(1).at(0);
        p.jpeg.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            p.jpeg[i] = static_cast<std::uint8_t>((i * 13 + seed) % 253);
        }
        return p;
    };
    for (const char* how : {"cancel", "hang"}) {
        SCOPED_TRACE(how);
        restart({picture(3000, 1), picture(4'000'000, 2), picture(70'000, 3)});
        // A program of its own on the camera, idle meanwhile: its session
        // began before, and it waits on nothing when the other dies.
        FramedCameraProtocol idle(qvtest::wide(port_));
        idle.openSession();
        auto stopper = start({"stop", port_, "2", how});
        if (std::string(how) == "hang") {
            ASSERT_EQ(stopper->readLine(std::chrono::seconds(30)), "partway");
            ASSERT_GT(simulator_->bulkBytesPending(), 1'000'000u) << "nothing left on the camera";
            stopper->kill();
            EXPECT_EQ(stopper->wait(), -1);
            // Its next exchange is the first after the death, and in step.
            EXPECT_EQ(idle.getNumObjects(1, 0, 0), 3u);
        } else {
            EXPECT_EQ(stopper->readLine(std::chrono::seconds(30)), "cancelled");
            EXPECT_EQ(stopper->wait(), 0);
            EXPECT_EQ(simulator_->bulkBytesPending(), 0u) << "the canceller left bytes";
        }
        auto next = start({"download", port_, "1"});
        EXPECT_TRUE(downloadedEverything(*next));
        EXPECT_EQ(simulator_->bulkBytesPending(), 0u);
        EXPECT_EQ(simulator_->violations(), 0u)
            << ::testing::PrintToString(simulator_->violationLog());
    }
}
