// The camera through qvusbscan.sys under Wine: the protocol stack opens the
// still-image device as on Windows and lists and downloads what the simulator
// on the other side of the device serves (QV_PICTURES: the folder it serves,
// as a Windows path).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/FramedCameraProtocol.h"
#include "protocol/ObjectInfo.h"
#include "protocol/ProgressSink.h"
#include "protocol/PtpCommErrors.h"
#include "protocol/UsbScanTransport.h"
#include "protocol/WideString.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Checks the camera at two levels: whole sessions through the protocol stack, and single reads and
// waits through the transport or plain device calls. Downloads are compared with the served files
// read straight from the folder. Both sides are sorted, since nothing ties a handle to a file
// name. Tests of an endless wait run it on a second thread, check after 300 ms that it still
// pends, end it from outside and join before reading the result.
constexpr char kPort[] = "\\\\.\\Usbscan0";
constexpr DWORD kCancelIo = 0x80002004;
constexpr DWORD kWaitOnDeviceEvent = 0x80002008;
constexpr DWORD kAllPipes = 3;

// Returns an empty list when the variable is unset or no file matches; the callers assert on the
// size, so a missing setup fails instead of passing unseen. The result is sorted, which the binary
// searches rely on.
std::vector<Bytes> servedPictures() {
    const char* folder = std::getenv("QV_PICTURES");
    std::vector<Bytes> pictures;
    if (folder == nullptr) {
        return pictures;
    }
    WIN32_FIND_DATAA found;
    const std::string pattern = std::string(folder) + "\\*.jpg";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return pictures;
    }
    // FindFirstFileA has already delivered the first match, so the body runs before FindNextFileA
    // is asked for another.
    do {
        std::ifstream file(std::string(folder) + "\\" + found.cFileName, std::ios::binary);
        pictures.emplace_back(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

class CancelAtFirstReport : public ProgressSink {
public:
    // Throwing is how the cancel gets out of the transfer: the exception leaves getObject and
    // reaches the test with this same value.
    void reportProgress(std::int32_t /*percent*/) override { throw PTP_COMM_TRANSACTION_CANCELLED; }
};

// Needs an open session. The object's info gives the size of the buffer, and the 0xEE filling
// makes bytes that were never written differ from zeros. Without a sink no progress is reported.
Bytes download(FramedCameraProtocol& camera, std::uint32_t handle, ProgressSink* sink = nullptr) {
    ObjectInfo info;
    camera.getObjectInfo(info, handle);
    Bytes bytes(info.objectCompressedSize, 0xEE);
    camera.getObject(handle, bytes.data(), info.objectCompressedSize, sink);
    return bytes;
}

std::vector<std::uint32_t> listPictures(FramedCameraProtocol& camera) {
    std::vector<std::uint32_t> storages;
    camera.getStorageIDs(storages);
    EXPECT_FALSE(storages.empty());
    std::vector<std::uint32_t> handles;
    // The check above doesn't stop the function, as a fatal one can't be used where a value is
    // returned; storage 1 stands in so that an empty list isn't indexed.
    camera.getObjectHandles(handles, storages.empty() ? 1 : storages[0], 0, 0);
    return handles;
}

TEST(UsbScanDevice, ListsAndDownloadsEveryPictureByteIdentical) {
    const std::vector<Bytes> served = servedPictures();
    ASSERT_FALSE(served.empty()) << "no pictures in QV_PICTURES";
    FramedCameraProtocol camera{WideString(kPort)};
    camera.openSession();
    const std::vector<std::uint32_t> handles = listPictures(camera);
    // Compared first, so a wrong number of pictures stops the test before any download.
    ASSERT_EQ(handles.size(), served.size());
    std::vector<Bytes> downloaded;
    for (const std::uint32_t handle : handles) {
        downloaded.push_back(download(camera, handle));
    }
    std::sort(downloaded.begin(), downloaded.end());
    EXPECT_EQ(downloaded, served);
    camera.closeSession();
}

TEST(UsbScanDevice, CancelledTransferIsFollowedByAWholeOne) {
    const std::vector<Bytes> served = servedPictures();
    ASSERT_GE(served.size(), 2u);
    FramedCameraProtocol camera{WideString(kPort)};
    camera.openSession();
    const std::vector<std::uint32_t> handles = listPictures(camera);
    ASSERT_GE(handles.size(), 2u);
    CancelAtFirstReport cancel;
    // Stays 0 if the download ends normally, which then fails the comparison below.
    int thrown = 0;
    try {
        download(camera, handles[0], &cancel);
    } catch (_PTPCommErrors error) {
        thrown = error;
    }
    EXPECT_EQ(thrown, PTP_COMM_TRANSACTION_CANCELLED);
    // A different picture comes first: data left over from the cancelled transfer would spoil it.
    // Its file is unknown, so the bytes need only equal one of the served pictures. Then the
    // cancelled picture itself is fetched whole.
    const Bytes next = download(camera, handles[1]);
    EXPECT_TRUE(std::binary_search(served.begin(), served.end(), next));
    const Bytes again = download(camera, handles[0]);
    EXPECT_TRUE(std::binary_search(served.begin(), served.end(), again));
    camera.closeSession();
}

// A read on a quiet camera pends until its timed wait ends and CancelIoEx
// takes it back; the device stays usable.
TEST(UsbScanDevice, TimedReadOnAQuietCameraEndsEmptyWhenCancelled) {
    UsbScanTransport transport;
    transport.open(WideString{kPort});
    EXPECT_EQ(transport.maxPacketSize(), 64u);
    std::uint8_t buffer[64];
    // Starts at 99 so that the 0 expected later must have been written by the call.
    DWORD received = 99;
    const auto started = Clock::now();
    EXPECT_TRUE(transport.readWithin(buffer, sizeof buffer, received, 300));
    const auto waited = Clock::now() - started;
    EXPECT_EQ(received, 0u);
    // The limit is 300 ms; 250 leaves room for coarse timers, and the upper bound catches a wait
    // that ends far too late.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(20));
    transport.close();
    FramedCameraProtocol camera{WideString(kPort)};
    camera.openSession();
    EXPECT_FALSE(listPictures(camera).empty());
}

// An event wait pends until cancelled; IOCTL_CANCEL_IO of all pipes, from
// another handle, ends it with the operation aborted.
TEST(UsbScanDevice, EventWaitPendsUntilCancelIo) {
    // Both handles share reading and writing, or the second open would be refused. They are opened
    // without overlapped mode, so the wait blocks its thread and the cancel goes through a handle
    // of its own.
    HANDLE waiter =
        CreateFileA(kPort, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE canceller =
        CreateFileA(kPort, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(waiter, INVALID_HANDLE_VALUE);
    ASSERT_NE(canceller, INVALID_HANDLE_VALUE);
    // These start as the opposite of what is expected, so the checks fail if the thread never sets
    // them.
    BOOL waited = TRUE;
    DWORD error = 0;
    bool ended = false;
    std::thread wait([&] {
        std::uint8_t event[8];
        DWORD returned = 0;
        waited = DeviceIoControl(waiter, kWaitOnDeviceEvent, nullptr, 0, event, sizeof event,
                                 &returned, nullptr);
        // The last error is kept per thread, so it must be read here, right after the call, and
        // not after the join.
        error = GetLastError();
        ended = true;
    });
    Sleep(300);
    EXPECT_FALSE(ended) << "the wait did not pend";
    DWORD pipe = kAllPipes;
    DWORD returned = 0;
    EXPECT_TRUE(
        DeviceIoControl(canceller, kCancelIo, &pipe, sizeof pipe, nullptr, 0, &returned, nullptr));
    wait.join();
    EXPECT_FALSE(waited);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    CloseHandle(waiter);
    CloseHandle(canceller);
}

// Run on its own by usbscan-device.sh, which ends the camera once
// QV_READY_FILE exists: a read pending then fails, and so does the next one.
TEST(CameraGone, PendingAndLaterReadsFailWhenTheCameraGoes) {
    const char* ready = std::getenv("QV_READY_FILE");
    if (ready == nullptr) {
        GTEST_SKIP() << "run by usbscan-device.sh with QV_READY_FILE";
    }
    UsbScanTransport transport;
    transport.open(WideString{kPort});
    int failure = 0;
    bool ended = false;
    std::thread reader([&] {
        std::uint8_t buffer[64];
        DWORD received = 0;
        // An exception leaving a thread's function ends the whole program, so the error is caught
        // here and carried out as a number.
        try {
            transport.read(buffer, sizeof buffer, received);
        } catch (_PTPCommErrors error) {
            failure = error;
        }
        ended = true;
    });
    Sleep(300);
    EXPECT_FALSE(ended) << "the read did not pend";
    // Written only once the read is known to pend. The temporary stream closes at the end of this
    // statement, so the file is complete before the join starts waiting.
    std::ofstream(ready) << "pending\n";
    reader.join();
    EXPECT_EQ(failure, PTP_COMM_IO_FAILED);
    std::uint8_t buffer[64];
    DWORD received = 0;
    EXPECT_THROW(transport.read(buffer, sizeof buffer, received), _PTPCommErrors);
}

}  // namespace
