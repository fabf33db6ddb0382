// Picture retrieval on a simulated camera: the bytes as the camera stores
// them, progress through the transfer callback, and what never reaches the
// camera. The protocol double covers the pictures no camera sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/win32/memory.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/camera/CameraFixture.h"
#include "tests/camera/TransferCallbackRecorder.h"
#include "tests/protocol/CameraTestSupport.h"

namespace cameratest {
namespace {

// Each byte depends on its place, so a lost, doubled or shifted piece shows in a comparison. With
// seed 3, byte 0 is 3, byte 1 is 10, and byte 256 is 3 + 1792 + 1 = 1796, stored as 4. Without the
// i >> 8 term the pattern would repeat every 256 bytes, and a shift by 256 would go unnoticed.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// Runs a PtpCamera against a simulator instead of the double, with the listing already built, so a
// test can go straight to getImage.
class SimulatedPicture : public qvtest::CameraTableTest {
protected:
    void SetUp() override {
        CameraTableTest::SetUp();
        qvsim::SimulatorOptions options;
        options.pictures = qvsim::makeSamplePictures(2);
        // The first picture gets 5000 known bytes; the tests' sizes and percentages are worked out
        // from that length. The second keeps its sample content.
        options.pictures[0].jpeg = pattern(5000, 3);
        simulator_ = std::make_unique<qvsim::CameraSimulator>(std::move(options));
        const std::string port = simulator_->portName();
        // The process keeps the camera table and its lock open for good:
        // counted from after their first use.
        CameraHandleRegistry::registerCamera(qvtest::wide(port));
        CameraHandleRegistry::unregisterCamera(qvtest::wide(port));
        // The counts taken when the member was constructed are replaced, so that handles opened by
        // the registration above belong to the starting balance.
        before_ = LiveCounts();
        camera_ = std::make_unique<PtpCamera>();
        const std::u16string wide(port.begin(), port.end());
        ASSERT_EQ(camera_->stiInitialize(nullptr, nullptr, nullptr, wide.c_str()), S_OK);
        BSTR root = SysAllocString(u"0000\\Root");
        ASSERT_EQ(camera_->wiaInitialize(&miniDriver_, nullptr, root), S_OK);
        // The string is the test's own; left unfreed, it would show as one BSTR too many in
        // TearDown.
        SysFreeString(root);
        LONG error = 0;
        tree_ = std::make_unique<Tree>(camera_->buildImageTree(nullptr, &error));
        ASSERT_EQ(tree_->pictures().size(), 2u);
    }

    void TearDown() override {
        // The tree goes before the camera that built it, and the camera before the simulator it
        // talks to. Violations are read between the last two, so anything the camera sends while
        // it is being destroyed is still judged.
        tree_.reset();
        camera_.reset();
        EXPECT_EQ(simulator_->violations(), 0u);
        simulator_.reset();
        // Compared only when tree, camera and simulator are all gone, since whatever they still
        // held would count as left over.
        expectBalanced(before_);
        CameraTableTest::TearDown();
    }

    LiveCounts before_;
    MiniDriverStub miniDriver_;
    std::unique_ptr<qvsim::CameraSimulator> simulator_;
    std::unique_ptr<PtpCamera> camera_;
    std::unique_ptr<Tree> tree_;
};

TEST_F(SimulatedPicture, ArrivesUnchangedWithProgressThroughTheCallback) {
    TransferCallbackRecorder callback;
    MINIDRV_TRANSFER_CONTEXT transfer{};
    transfer.pIWiaMiniDrvCallBack = &callback;
    BYTE* data = nullptr;
    LONG size = 0;
    ASSERT_EQ(camera_->getImage(tree_->pictures()[0].context, &data, &size, &transfer), S_OK);
    // The size is asserted before the comparison below, which reads 5000 bytes from the buffer.
    ASSERT_EQ(size, 5000);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, pattern(5000, 3).data(), 5000), 0);
    // On success the buffer belongs to the caller, who frees it with LocalFree.
    LocalFree(data);
    // The percentages are of 5000 bytes, rounded down. They fit reports after pieces of about 2048
    // bytes: 2048 is 40.96 %, 4096 is 81.92 %, and the last piece completes the picture.
    EXPECT_EQ(callback.percents(), (std::vector<LONG>{40, 81, 100}));
    for (const StatusMessage& m : callback.messages()) {
        EXPECT_EQ(m.reason, IT_MSG_STATUS);
        EXPECT_EQ(m.status, IT_STATUS_TRANSFER_FROM_DEVICE);
        EXPECT_EQ(m.offset, 0);
        EXPECT_EQ(m.length, 0);
        EXPECT_EQ(m.transfer, &transfer);
        EXPECT_EQ(m.reserved, 0);
    }
}

TEST_F(SimulatedPicture, WithoutACallbackThePictureComesAllTheSame) {
    const auto expected = simulator_->pictures()[1].jpeg;
    MINIDRV_TRANSFER_CONTEXT transfer{};
    // Two ways to have no callback: a context whose callback pointer is null, and no context at
    // all. The cast gives both list elements one type, without which the loop's list could not be
    // deduced.
    for (MINIDRV_TRANSFER_CONTEXT* context :
         {&transfer, static_cast<MINIDRV_TRANSFER_CONTEXT*>(nullptr)}) {
        BYTE* data = nullptr;
        LONG size = 0;
        ASSERT_EQ(camera_->getImage(tree_->pictures()[1].context, &data, &size, context), S_OK);
        ASSERT_EQ(static_cast<std::size_t>(size), expected.size());
        EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0);
        LocalFree(data);
    }
}

TEST_F(SimulatedPicture, TheRootAndStrangersSendNothing) {
    const std::size_t frames = simulator_->receivedFrames().size();
    // Neither value is one a transfer would produce, so finding both unchanged shows that the
    // outputs were not written. The pointer is only compared, never read through.
    BYTE* data = reinterpret_cast<BYTE*>(0x1);
    LONG size = -3;
    EXPECT_EQ(camera_->getImage(tree_->rootContext(), &data, &size, nullptr), E_FAIL);
    BYTE stranger[8] = {};
    EXPECT_EQ(camera_->getImage(stranger, &data, &size, nullptr), E_FAIL);
    EXPECT_EQ(camera_->getImage(nullptr, &data, &size, nullptr), E_FAIL);
    EXPECT_EQ(data, reinterpret_cast<BYTE*>(0x1)) << "no buffer handed out";
    EXPECT_EQ(size, -3);
    // Here the item is a good one and only the place for the buffer is missing, which has its own
    // result code.
    EXPECT_EQ(camera_->getImage(tree_->pictures()[0].context, nullptr, &size, nullptr), E_POINTER);
    // The count was taken after the listing, so it covers all four refused calls and nothing else.
    EXPECT_EQ(simulator_->receivedFrames().size(), frames);
}

TEST_F(SimulatedPicture, ACameraErrorFreesTheBuffer) {
    // A picture whose reply record disagrees with its object record fails;
    // a camera gone part way says so.
    struct Case {
        const char* name;
        std::function<void(qvsim::CameraSimulator&)> fault;
        HRESULT result;
    };
    // One simulator and one camera serve both cases, and the one that loses the camera comes last.
    // The first announces 100 bytes for a picture listed with 5000; the second breaks off at 3000
    // of the 5000.
    const Case cases[] = {
        {"records disagree", [](auto& s) { s.announcePictureSizeNext(100); }, E_FAIL},
        {"camera gone during the bulk data", [](auto& s) { s.dropDuringBulkNext(3000); },
         WIA_ERROR_OFFLINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault(*simulator_);
        BYTE* data = nullptr;
        LONG size = 0;
        EXPECT_EQ(camera_->getImage(tree_->pictures()[0].context, &data, &size, nullptr), c.result);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 5000) << "the size was already known";
    }
}

// An application that answers its progress callback with S_FALSE or a
// failure stops a trickling transfer at once: the camera is free and the
// next picture comes whole.
TEST_F(SimulatedPicture, TheApplicationsCallbackStopsATricklingTransfer) {
    const std::string port = simulator_->portName();
    // A trickle cannot be read out; this camera drops an aborted transfer
    // (one that keeps it holds the wire until the rest has trickled out).
    simulator_->setCancelDropsData(true);
    // S_FALSE is a success code, so a driver testing only for failure would carry on; the other
    // two are failures. All three must end in the same cancelled result.
    for (const HRESULT answer : {S_FALSE, E_FAIL, E_OUTOFMEMORY}) {
        SCOPED_TRACE(answer);
        // At the rate given below, 40 bytes in 0.1 s, the whole picture would take 5000 / 400 =
        // 12.5 s. A transfer that ran to its end could not meet the 900 ms limit.
        simulator_->trickle(400);
        TransferCallbackRecorder callback;
        callback.answer = answer;
        MINIDRV_TRANSFER_CONTEXT transfer{};
        transfer.pIWiaMiniDrvCallBack = &callback;
        BYTE* data = nullptr;
        LONG size = 0;
        const auto start = std::chrono::steady_clock::now();
        // The callback's own answer is not passed on: each of the three becomes 0x800704C7.
        EXPECT_EQ(camera_->getImage(tree_->pictures()[0].context, &data, &size, &transfer),
                  HRESULT_FROM_WIN32(1223));  // ERROR_CANCELLED
        // The first report comes after the first 40 bytes (0.1 s).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(callback.percents().size(), 1u) << "no report after the answer";
        EXPECT_TRUE(qvtest::cameraMutexIsFree(port));
        // The slow rate is lifted before the same camera object fetches the other picture; bytes
        // left over from the stopped transfer would spoil that picture's comparison.
        simulator_->trickle(0);
        ASSERT_EQ(camera_->getImage(tree_->pictures()[1].context, &data, &size, nullptr), S_OK);
        EXPECT_EQ(std::vector<BYTE>(data, data + size), simulator_->pictures()[1].jpeg);
        LocalFree(data);
    }
}

// Pictures no camera of this family sends, on the double.
using OddPicture = CameraTest;

// The double reads its script at each request, so pictures added after start() still appear in the
// listing built afterwards.
TEST_F(OddPicture, EmptyAndOversizedPictures) {
    start();
    script_->addObject(1, 1, u"EMPTY.JPG", 0x3801, 0);
    // 0x80000000 is 2147483648, one more than the largest LONG.
    script_->addObject(1, 2, u"HUGE.JPG", 0x3801, 0x80000000u);
    // addObject does not touch this count, so it is set by hand to agree with the two objects.
    script_->numObjects = 2;
    const auto tree = build();
    ASSERT_EQ(tree->pictures().size(), 2u);
    BYTE* data = nullptr;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    LONG size = -1;
    EXPECT_EQ(camera_->getImage(tree->pictures()[0].context, &data, &size, nullptr), S_OK);
    EXPECT_NE(data, nullptr) << "an empty buffer, still a buffer";
    EXPECT_EQ(size, 0);
    LocalFree(data);

    // Marks the log here so that the list below holds only the second transfer's requests: the
    // count and the record are checked, and no getObject follows.
    const std::size_t first = script_->calls.size();
    data = nullptr;
    EXPECT_EQ(camera_->getImage(tree->pictures()[1].context, &data, &size, nullptr), E_FAIL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(callsSince(first),
              (std::vector<std::string>{"getNumObjects 1 0 0", "getObjectInfo 2"}))
        << "a size a LONG cannot hold is never fetched";
}

}  // namespace
}  // namespace cameratest
