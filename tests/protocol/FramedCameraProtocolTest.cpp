/*
 * Drives FramedCameraProtocol against a simulated camera and checks both ends: what the caller
 * gets back and which commands reached the camera. The fixture opens one camera object on a
 * simulator with three pictures, the second write-protected, and after each test requires that the
 * simulator counted no protocol violation. Command and frame counts taken around a call show
 * whether it talked to the camera. A helper that holds the camera's lock on another thread shows
 * whether the call waits for that lock. The last test talks to a scripted raw device that sends
 * garbage records, which the simulator is not used for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/CameraLock.h"
#include "protocol/FramedCameraProtocol.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/protocol/CameraTestSupport.h"
#include "tests/protocol/RawDevice.h"

using qvtest::thrown;
using qvtest::wide;

namespace {

class FramedProtocol : public qvtest::CameraTableTest {
protected:
    void SetUp() override {
        CameraTableTest::SetUp();
        qvsim::SimulatorOptions options;
        options.pictures = qvsim::makeSamplePictures(3);
        // Handles count from 1, so this is handle 2. Tests that delete pictures or expect a
        // refusal rely on it being the only protected one.
        options.pictures[1].writeProtected = true;
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        port_ = simulator_->portName();
        camera_ = std::make_unique<FramedCameraProtocol>(wide(port_));
    }
    void TearDown() override {
        // The camera goes before the simulator, so that its port is still served while it shuts
        // down. The violation count has to be read before the simulator is gone as well.
        camera_.reset();
        if (simulator_ != nullptr) {
            EXPECT_EQ(simulator_->violations(), 0u);
        }
        simulator_.reset();
        CameraTableTest::TearDown();
    }

    // Counts the frames the camera has received so far. Equal values before and after a call mean
    // that the call sent nothing.
    std::size_t frames() const { return simulator_->receivedFrames().size(); }

    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    std::string port_;
    std::unique_ptr<FramedCameraProtocol> camera_;
};

class PercentLog : public ProgressSink {
public:
    void reportProgress(std::int32_t percent) override { seen.push_back(percent); }
    std::vector<std::int32_t> seen;
};

// Runs action on a thread while another thread owns the camera's mutex, and
// tells whether it finished before the owner let go (waiting at most bound).
bool finishesWhileLocked(const std::string& port, const std::function<void()>& action,
                         std::chrono::milliseconds bound) {
    std::mutex mutex;
    std::condition_variable changed;
    // All three flags are guarded by the local mutex. They are separate from the camera's lock,
    // which is what the action may block on.
    bool locked = false, release = false, done = false;
    std::thread owner([&] {
        CameraLock lock(wide(port));
        std::unique_lock<std::mutex> guard(mutex);
        locked = true;
        changed.notify_all();
        // Waiting gives up the local mutex but keeps the camera's lock, which is released only
        // when this thread's function ends.
        changed.wait(guard, [&] { return release; });
    });
    std::unique_lock<std::mutex> guard(mutex);
    // The worker may start only once the camera's lock is really held. Otherwise it could get in
    // first and look as if it needed no lock.
    changed.wait(guard, [&] { return locked; });
    guard.unlock();
    std::thread worker([&] {
        // Runs without the local mutex, so a blocked action cannot keep the main thread from
        // timing out and setting release. An exception leaving the action would end the program,
        // so callers wrap it in thrown() where they expect an error.
        action();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    });
    guard.lock();
    // The predicate also covers a worker that finished before this wait began. After a timeout the
    // result is false, meaning the action was still waiting.
    const bool early = changed.wait_for(guard, bound, [&] { return done; });
    // Set in both outcomes, since the owner waits for it without a limit and a blocked worker
    // cannot finish until the owner has let go.
    release = true;
    changed.notify_all();
    guard.unlock();
    owner.join();
    worker.join();
    EXPECT_TRUE(done);
    return early;
}

}  // namespace

TEST_F(FramedProtocol, ListsStoragesAndHandles) {
    // The vectors go in filled with values the camera does not have, to show that the call
    // replaces the contents and does not append to them.
    std::vector<std::uint32_t> storages = {7, 8};
    const auto statusBefore = simulator_->commandCount(qvsim::kStatus);
    camera_->getStorageIDs(storages);
    EXPECT_EQ(storages, std::vector<std::uint32_t>{1});
    EXPECT_EQ(simulator_->commandCount(qvsim::kStatus), statusBefore + 1);

    std::vector<std::uint32_t> handles = {99};
    camera_->getObjectHandles(handles, 1, 0, 0);
    EXPECT_EQ(handles, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(camera_->getNumObjects(1, 0, 0), 3u);
    // Listing the handles and counting the objects each cost one count command. The handles are
    // then numbered 1 to that count.
    EXPECT_EQ(simulator_->commandCount(qvsim::kCount), 2u);

    StorageInfo first, second;
    camera_->getStorageInfo(first, 1);
    // The storage ID makes no difference: an unknown one gives the same record as storage 1 and no
    // error.
    camera_->getStorageInfo(second, 0x12345);
    EXPECT_EQ(first.freeSpaceInImages, second.freeSpaceInImages);
    EXPECT_EQ(std::u16string(second.volumeLabel.text()), u"Vol1");
    DeviceInfo device;
    camera_->getDeviceInfo(device);
    EXPECT_EQ(std::u16string(device.manufacturer.text()), u"Brenvik Oltara");

    // Deleting the unprotected pictures leaves one, then none is listed.
    camera_->deleteObject(3, 0);
    camera_->getObjectHandles(handles, 1, 0, 0);
    EXPECT_EQ(handles, (std::vector<std::uint32_t>{1, 2}));
    camera_->deleteObject(1, 0);
    EXPECT_EQ(camera_->getNumObjects(0, 0, 0), 1u);
    EXPECT_EQ(simulator_->pictureCount(), 1u);
    EXPECT_TRUE(simulator_->pictures()[0].writeProtected);
}

TEST_F(FramedProtocol, EmptyCameraListsNothing) {
    // The old camera object has to go before its simulator. The new simulator takes the fixture's
    // place, so that TearDown checks its violations too.
    camera_.reset();
    simulator_.reset();
    qvsim::SimulatorOptions options;
    simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
    FramedCameraProtocol camera(wide(simulator_->portName()));
    camera.openSession();
    std::vector<std::uint32_t> handles = {1, 2};
    camera.getObjectHandles(handles, 1, 0, 0);
    EXPECT_TRUE(handles.empty());
}

TEST_F(FramedProtocol, PicturesAndThumbnailsArriveWhole) {
    const auto pictures = simulator_->pictures();
    for (std::uint32_t handle = 1; handle <= pictures.size(); ++handle) {
        const auto& picture = pictures[handle - 1];
        ObjectInfo info;
        camera_->getObjectInfo(info, handle);
        ASSERT_EQ(info.objectCompressedSize, picture.jpeg.size());
        EXPECT_EQ(info.thumbCompressedSize, picture.thumbnail.size());
        // Handle 2 gives 0 here as well, although its picture is write-protected. The protection
        // shows when deleteObject() refuses it.
        EXPECT_EQ(info.protectionStatus, 0);
        EXPECT_EQ(info.captureDate.length(), 17u);

        // The block is made exactly as large as the record says, because getObject() refuses any
        // other length.
        std::vector<std::uint8_t> bytes(info.objectCompressedSize);
        PercentLog progress;
        camera_->getObject(handle, bytes.data(), info.objectCompressedSize, &progress);
        EXPECT_EQ(bytes, picture.jpeg) << handle;
        ASSERT_FALSE(progress.seen.empty());
        EXPECT_EQ(progress.seen.back(), 100);
        EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));

        std::vector<std::uint8_t> thumbnail(info.thumbCompressedSize);
        camera_->getThumb(handle, thumbnail.data(), info.thumbCompressedSize);
        EXPECT_EQ(thumbnail, picture.thumbnail) << handle;
    }
}

TEST_F(FramedProtocol, PicturesAndThumbnailsAreAllOrNothing) {
    // A block of another size than the camera announced is refused
    // untouched (a shorter announcement would leave part of it unwritten, a
    // longer one be read through the link's buffer), and the link is in
    // step afterwards.
    const auto picture = simulator_->pictures()[0];
    const auto thumbSize = static_cast<std::uint32_t>(picture.thumbnail.size());
    const auto pictureSize = static_cast<std::uint32_t>(picture.jpeg.size());
    struct Case {
        bool thumbnail;
        std::uint32_t length;
        bool refused;
    };
    // Lengths just below and above the announced size are included, since only an exact match may
    // pass. A length of 0 is refused like any other mismatch.
    const Case cases[] = {{true, 0, true},
                          {true, 10, true},
                          {true, thumbSize - 1, true},
                          {true, thumbSize + 100, true},
                          {true, thumbSize, false},
                          {false, 100, true},
                          {false, pictureSize + 1, true},
                          {false, pictureSize, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.thumbnail ? "thumbnail" : "picture") + " into " +
                     std::to_string(c.length) + " bytes");
        const auto& expected = c.thumbnail ? picture.thumbnail : picture.jpeg;
        // The 200 spare bytes leave room for the largest length tried, thumbSize + 100, so even a
        // wrong write would stay inside the vector and be seen as a changed 0xAA.
        std::vector<std::uint8_t> destination(expected.size() + 200, 0xAA);
        const auto error = thrown([&] {
            if (c.thumbnail) {
                camera_->getThumb(1, destination.data(), c.length);
            } else {
                camera_->getObject(1, destination.data(), c.length, nullptr);
            }
        });
        // After a refusal nothing may be copied, so the check for 0xAA below covers the whole
        // block. After a success it covers the spare bytes only.
        const std::size_t copied = c.refused ? 0 : expected.size();
        // thrown() gives an empty optional when nothing was thrown. The explicit optional<int>
        // gives both branches of the conditional a common type.
        EXPECT_EQ(error, c.refused ? std::optional<int>(PTP_COMM_LINK_FAILURE) : std::nullopt);
        EXPECT_TRUE(
            std::equal(destination.begin(), destination.begin() + copied, expected.begin()));
        EXPECT_TRUE(std::all_of(destination.begin() + copied, destination.end(),
                                [](std::uint8_t b) { return b == 0xAA; }));
        EXPECT_TRUE(qvtest::cameraMutexIsFree(port_));
        // A refused transfer still has to be read to its end. Bytes left behind would be taken for
        // the answer to the count command that follows.
        EXPECT_EQ(simulator_->bulkBytesPending(), 0u);
        EXPECT_EQ(camera_->getNumObjects(1, 0, 0), 3u);
    }
}

TEST_F(FramedProtocol, ProtectedPictureIsRefusedWithTheLockReleased) {
    const auto infoBefore = simulator_->commandCount(qvsim::kObjectInfo);
    EXPECT_EQ(thrown([&] { camera_->deleteObject(2, 0); }), PTP_COMM_OBJECT_WRITE_PROTECTED);
    // The protection is learned from one object info command sent first. The delete command itself
    // must not go out, as the next line checks.
    EXPECT_EQ(simulator_->commandCount(qvsim::kObjectInfo), infoBefore + 1);
    EXPECT_EQ(simulator_->commandCount(qvsim::kDelete), 0u);
    EXPECT_EQ(simulator_->pictureCount(), 3u);
    EXPECT_TRUE(qvtest::cameraMutexIsFree(port_));
}

TEST_F(FramedProtocol, FailedExchangeReleasesTheLockAndLeavesTheObjectUsable) {
    ObjectInfo info;
    simulator_->refuseNext();
    EXPECT_EQ(thrown([&] { camera_->getObjectInfo(info, 1); }), PTP_COMM_LINK_FAILURE);
    // The error leaves the call as an exception, so the lock must be released on that path too, or
    // the next user of the port would wait for it.
    EXPECT_TRUE(qvtest::cameraMutexIsFree(port_));
    simulator_->wrongStatusNext();
    std::vector<std::uint8_t> bytes(10);
    EXPECT_EQ(thrown([&] { camera_->getObject(1, bytes.data(), 10, nullptr); }),
              PTP_COMM_LINK_FAILURE);
    EXPECT_TRUE(qvtest::cameraMutexIsFree(port_));
    // The same object is used again without being rebuilt: neither failure may leave it or the
    // link in a broken state.
    camera_->getObjectInfo(info, 1);
    EXPECT_EQ(info.objectCompressedSize, simulator_->pictures()[0].jpeg.size());
}

TEST_F(FramedProtocol, UnsupportedAndLocalOperationsNeitherLockNorTalk) {
    ObjectInfo info;
    const std::vector<std::pair<const char*, std::function<void()>>> unsupported = {
        {"sendObjectInfo", [&] { camera_->sendObjectInfo(1, 0, info); }},
        {"sendObject", [&] { camera_->sendObject(nullptr, 5); }},
        {"formatStore", [&] { camera_->formatStore(1, 0); }},
        {"resetDevice", [&] { camera_->resetDevice(); }},
        {"selfTest", [&] { camera_->selfTest(0); }},
        {"setObjectProtection", [&] { camera_->setObjectProtection(1, 1); }},
        {"resetDevicePropValue", [&] { camera_->resetDevicePropValue(0x5001); }},
        {"terminateOpenCapture", [&] { camera_->terminateOpenCapture(1); }},
        {"moveObject", [&] { camera_->moveObject(1, 1, 0); }},
        {"copyObject", [&] { camera_->copyObject(1, 1, 0); }},
        {"initiateOpenCapture", [&] { camera_->initiateOpenCapture(1, 0); }},
        {"reservedOperation", [&] { camera_->reservedOperation(); }},
    };
    const std::size_t framesBefore = frames();
    for (const auto& [name, operation] : unsupported) {
        std::optional<int> error;
        const std::function<void()>& call = operation;  // clang 14 captures no bindings
        // The 30 seconds are only an upper bound for a slow machine. A call that takes no lock
        // ends at once, while one that does would use up the whole time and give false.
        EXPECT_TRUE(finishesWhileLocked(
            port_, [&] { error = thrown(call); }, std::chrono::seconds(30)))
            << name;
        EXPECT_EQ(error, PTP_COMM_NOT_SUPPORTED) << name;
    }
    // Starts at 99, so that the 0 checked below must come from the call and not from the initial
    // value.
    std::uint32_t partial = 99;
    // Unlike the group above, these return normally, without an error, and still neither wait for
    // the lock nor send a frame.
    const std::vector<std::pair<const char*, std::function<void()>>> local = {
        {"closeSession", [&] { camera_->closeSession(); }},
        {"setDevicePropValue", [&] { camera_->setDevicePropValue(0x5001, DevicePropValue(), 2); }},
        {"getPartialObject", [&] { partial = camera_->getPartialObject(1, 2, 3, 4); }},
    };
    for (const auto& [name, operation] : local) {
        EXPECT_TRUE(finishesWhileLocked(port_, operation, std::chrono::seconds(30))) << name;
    }
    EXPECT_EQ(partial, 0u);
    EXPECT_EQ(frames(), framesBefore);
}

TEST_F(FramedProtocol, LockOnlyOperationsWaitForTheLockButDoNotTalk) {
    const std::size_t framesBefore = frames();
    DevicePropDesc desc;
    DevicePropValue value;
    StorageInfo storage;
    const std::vector<std::pair<const char*, std::function<void()>>> waiting = {
        {"getStorageInfo", [&] { camera_->getStorageInfo(storage, 1); }},
        {"initiateCapture", [&] { camera_->initiateCapture(1, 0); }},
        {"powerDown", [&] { camera_->powerDown(); }},
        {"getDevicePropDesc", [&] { camera_->getDevicePropDesc(desc, 0x5001); }},
        {"getDevicePropValue", [&] { camera_->getDevicePropValue(value, 0x5001, 2); }},
    };
    for (const auto& [name, operation] : waiting) {
        // A blocked call uses up the full bound, so it is kept short: five calls take about half a
        // second. The helper lets each one finish before it returns, so the frame count below
        // covers complete calls.
        EXPECT_FALSE(finishesWhileLocked(port_, operation, std::chrono::milliseconds(100))) << name;
    }
    EXPECT_EQ(frames(), framesBefore);

    // Fills scalar, text, array and list members with leftovers, to show that the call resets the
    // whole descriptor and not just some of its fields.
    desc.propertyCode = 0x5005;
    desc.dataType = 0xFFFF;
    desc.currentValue.text = WideString(u"auto");
    desc.step.numbers[2] = 3;
    desc.values.resize(2);
    camera_->getDevicePropDesc(desc, 0x5005);
    EXPECT_EQ(desc.propertyCode, 0);
    EXPECT_EQ(desc.dataType, 0);
    EXPECT_TRUE(desc.currentValue.text.isEmpty());
    EXPECT_EQ(desc.step.numbers[2], 0u);
    EXPECT_TRUE(desc.values.empty());
    value.numbers[0] = 4;
    value.text = WideString(u"x");
    camera_->getDevicePropValue(value, 0x5005, 0xFFFF);
    EXPECT_EQ(value.numbers[0], 0u);
    EXPECT_TRUE(value.text.isEmpty());
    EXPECT_EQ(frames(), framesBefore);
}

TEST_F(FramedProtocol, ConstructionRegistersAndDestructionUnregisters) {
    EXPECT_EQ(qvtest::tableRecords().size(), 1u);
    {
        // Asking for the port by name shares the registered record and raises its reference count
        // from 1 to 2, where a second record would have made the table longer.
        auto second = getCameraInstance(wide(port_));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(qvtest::tableRecords()[0].references, 2u);
        // An empty port name reaches the camera registered last, unregistered.
        FramedCameraProtocol byIndex{WideString()};
        EXPECT_EQ(byIndex.getNumObjects(0, 0, 0), 3u);
        EXPECT_EQ(qvtest::tableRecords()[0].references, 2u);
    }
    EXPECT_EQ(qvtest::tableRecords()[0].references, 1u);

    const auto before = qvtest::tableRecords();
    // The process ID keeps the name apart from those of other test processes running at the same
    // time.
    const std::string nowhere = "\\\\.\\qvnone-" + std::to_string(::getpid());
    EXPECT_EQ(thrown([&] { FramedCameraProtocol failed(wide(nowhere)); }), PTP_COMM_OPEN_FAILED);
    // A constructor that throws has no destructor call to undo its work, so it must leave no
    // record or extra reference in the table itself.
    EXPECT_EQ(qvtest::tableRecords(), before);

    camera_.reset();
    EXPECT_TRUE(qvtest::tableRecords().empty());
    // With the table empty there is no last registered camera for an empty name to stand for, so
    // this gives the general error and not the one for a failed open.
    EXPECT_EQ(thrown([] { FramedCameraProtocol nothing{WideString()}; }), PTP_COMM_GENERAL_ERROR);
}

TEST_F(FramedProtocol, CountCommandCarriesTheStatusArgumentAndTheConstant) {
    // Before any status exchange the argument is 0; afterwards it is the
    // status record's field 11, which this camera fills with its picture count.
    const auto countFrame = [&] {
        camera_->getNumObjects(0, 0, 0);
        return simulator_->receivedFrames().back();
    };
    std::vector<std::uint32_t> storages;
    // The order matters: the first step does nothing, to catch the argument before any status
    // exchange, and the second fetches a status record that the object then keeps.
    const std::vector<std::pair<std::uint16_t, std::function<void()>>> steps = {
        {0, [] {}},
        {3, [&] { camera_->getStorageIDs(storages); }},
    };
    for (const auto& [argument, before] : steps) {
        before();
        EXPECT_EQ(camera_->statusRecord().countArgument(), argument);
        const auto sent = countFrame();
        ASSERT_EQ(sent.size(), 16u);
        EXPECT_EQ(sent[1], 0xC6);
        EXPECT_EQ(sent[2], 0x88);
        for (int i = 0; i < 4; ++i) {
            // Four digits, highest first, each with its top bit set: the shifts are 12, 8, 4 and
            // 0, so 3 is sent as 0x80, 0x80, 0x80, 0x83.
            EXPECT_EQ(sent[3 + i], 0x80 | ((argument >> (12 - 4 * i)) & 0xF)) << argument;
        }
        // The constant follows as plain bytes. Unlike the digits before it, these do not get the
        // top bit.
        EXPECT_EQ(sent[7], 0x01);
        EXPECT_EQ(sent[8], 0x00);
        EXPECT_EQ(sent[9], 0x00);
        EXPECT_EQ(sent[10], 0x00);
    }
}

// A camera that answers every command with garbage records.
TEST_F(FramedProtocol, GarbageRepliesDecodeToNumbers) {
    camera_.reset();
    auto frame = [](const std::vector<std::uint8_t>& payload) {
        // Five leading bytes, the payload, four check bytes and the end byte. The fill value 0x80
        // is a zero digit.
        std::vector<std::uint8_t> reply(5 + payload.size() + 5, 0x80);
        const std::uint8_t head[] = {0x02, 0x99, 0xFF, 0xE0, 0xE0};
        std::copy(std::begin(head), std::end(head), reply.begin());
        std::copy(payload.begin(), payload.end(), reply.begin() + 5);
        reply.back() = 0x03;  // the four CRC bytes before it stay 0x80
        return reply;
    };
    RawDevice device([&](RawDevice::Connection& connection) {
        while (auto request = connection.receiveBulk()) {
            const std::uint8_t command = request->size() > 1 ? (*request)[1] : 0;
            // Each command is first answered by a single byte, sent as a transfer of its own. Zero
            // means accepted, and the framed reply follows.
            connection.sendBulk({0x00});
            if (command == FramedCameraProtocol::CMD_PICTURE) {
                // Announces 100 bytes (a clean record) and sends them.
                std::vector<std::uint8_t> record = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x86, 0x84};
                // The first eight digits are the size in two 16-bit halves. The last two are 6 and
                // 4, so it is 6 * 16 + 4 = 100. Zero digits fill the record up to 52 bytes.
                record.resize(52, 0x80);
                connection.sendBulk(frame(record));
                connection.receiveBulk();  // ACK
                std::vector<std::uint8_t> data(100);
                for (std::size_t i = 0; i < data.size(); ++i) {
                    data[i] = static_cast<std::uint8_t>(i);
                }
                connection.sendBulk(data);
                // The single byte that ends a bulk transfer. The link waits for it after the last
                // data byte.
                connection.sendBulk({0x00});
            } else {
                connection.sendBulk(frame(std::vector<std::uint8_t>(97, 0xFF)));
                // Takes the ACK off the connection. Left there, it would be read as the next
                // request by the loop above.
                connection.receiveBulk();
            }
        }
    });
    // Made after the device, so it is destroyed first and the device can serve it to the end.
    FramedCameraProtocol camera(wide(device.portName()));
    ObjectInfo info;
    camera.getObjectInfo(info, 1);
    // 0xFF without its top bit is 0x7F, too large for one digit, so neighbours overlap: 0xF000 |
    // 0x7F00 | 0x07F0 | 0x007F is 0xFFFF for each half.
    EXPECT_EQ(info.objectCompressedSize, 0xFFFFFFFFu);  // 0x7F digits, kept to 16 bits a half
    EXPECT_EQ(info.imagePixWidth, 960u);
    EXPECT_EQ(info.protectionStatus, 0);
    std::vector<std::uint32_t> handles;
    EXPECT_EQ(camera.getNumObjects(0, 0, 0), 0xFFFFFFFFu);
    // The count from the garbage record is 0xFFFFFFFF. It must end in an error before a list of
    // that many handles is built, and the caller's vector stays empty.
    EXPECT_EQ(thrown([&] { camera.getObjectHandles(handles, 1, 0, 0); }), PTP_COMM_LINK_FAILURE);
    EXPECT_TRUE(handles.empty());
    // The garbage record reads as write-protected, so the delete is refused on the strength of the
    // object info.
    EXPECT_EQ(thrown([&] { camera.deleteObject(1, 0); }), PTP_COMM_OBJECT_WRITE_PROTECTED);

    // 10 of the 100 bytes announced are refused; the rest is drained, so
    // the whole picture comes next.
    std::vector<std::uint8_t> destination(101, 0xAA);
    EXPECT_EQ(thrown([&] { camera.getObject(1, destination.data(), 10, nullptr); }),
              PTP_COMM_LINK_FAILURE);
    camera.getObject(1, destination.data(), 100, nullptr);
    for (std::uint8_t i = 0; i < 100; ++i) {
        EXPECT_EQ(destination[i], i);
    }
    // Byte 100 lies just past the block asked for and must keep its marker through both calls.
    EXPECT_EQ(destination[100], 0xAA);
}
