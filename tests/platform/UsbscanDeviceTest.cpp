// The USB still-image stand-in driven through CreateFileA, ReadFile,
// WriteFile and DeviceIoControl against the camera simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/trace/TraceCapture.h"
#include "platform/usbscan/usbscan.h"
#include "platform/win32/windows.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/platform/UsbscanCalls.h"
#include "tests/sim/TestSupport.h"

namespace {

using usbscantest::Bytes;
using usbscantest::cancelIo;
using usbscantest::Handle;
using usbscantest::ioControl;
using usbscantest::readFile;
using usbscantest::Result;
using usbscantest::waitOnEvent;
using usbscantest::writeFile;
using namespace std::chrono_literals;
using qvsim::test::handlePayload;
using qvsim::test::requestFrame;

// Each test starts its own device and opens it by port name. A failed ASSERT in SetUp keeps the
// test body from running, so no test goes on without a socket directory.
class UsbscanDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(qvsim::test::useTestSocketDirectory().empty()); }

    // Hands over ownership so that a test can take the device away with reset(). Several tests use
    // that as their last means of ending a blocked call.
    static std::unique_ptr<qvsim::CameraSimulator> start(
        std::vector<qvsim::Picture> pictures = {},
        std::vector<usbscan::wire::EndpointDescriptor> endpoints = qvsim::defaultEndpoints()) {
        qvsim::SimulatorOptions options;
        options.pictures = std::move(pictures);
        options.endpoints = std::move(endpoints);
        return std::make_unique<qvsim::CameraSimulator>(std::move(options));
    }

    static qvsim::Picture picture(std::size_t size) {
        qvsim::Picture p;
        // The pattern repeats after 253 bytes, which does not divide the read size of 2048: the
        // second chunk starts with 24, not 0. A chunk lost, doubled or swapped therefore shows
        // when the whole picture is compared.
        for (std::size_t i = 0; i < size; ++i) {
            p.jpeg.push_back(static_cast<std::uint8_t>(i % 253));
        }
        p.thumbnail = Bytes(100, 0x03);
        // The terminating zero is part of the date, so it is added by hand: building a string from
        // the literal stops before it. The result is 15 bytes long.
        p.date = std::string("01/02/03 04:05") + '\0';
        return p;
    }
};

// The cases open devices with different endpoint lists and compare the report with the list; the
// calls after the loop give the control codes bad arguments.
TEST_F(UsbscanDeviceTest, AnswersThePipeConfigurationFromTheDescriptors) {
    const usbscan::wire::EndpointDescriptor interruptIn{0x81, 0x03, 16, 1};
    const usbscan::wire::EndpointDescriptor bulkOut{0x02, 0x02, 512, 0};
    // Eight interrupt pipes put the bulk pipe ninth, where the report has no room for it. The open
    // must look through the whole list to find it, while the report stops at eight.
    std::vector<usbscan::wire::EndpointDescriptor> bulkNinth(8, interruptIn);
    bulkNinth.push_back(bulkOut);
    struct Case {
        const char* what;
        std::vector<usbscan::wire::EndpointDescriptor> endpoints;
        DWORD openError;
        ULONG pipes;
    };
    const Case cases[] = {
        {"default", qvsim::defaultEndpoints(), ERROR_SUCCESS, 3},
        {"one bulk pipe", {interruptIn, bulkOut}, ERROR_SUCCESS, 2},
        {"bulk pipe past the eighth", bulkNinth, ERROR_SUCCESS, 8},
        // Nothing could carry the camera's data: refused at once.
        {"no bulk pipe", {interruptIn}, ERROR_GEN_FAILURE, 0},
        {"no endpoints", {}, ERROR_GEN_FAILURE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            auto sim = start({}, c.endpoints);
            Handle device(sim->portName());
            // A refused open leaves no handle to ask, so the case ends here.
            if (c.openError != ERROR_SUCCESS) {
                EXPECT_FALSE(device.valid());
                EXPECT_EQ(device.openError(), c.openError);
                return;
            }
            ASSERT_TRUE(device.valid()) << device.openError();
            const Result result = ioControl(device.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0,
                                            sizeof(USBSCAN_PIPE_CONFIGURATION));
            ASSERT_EQ(result.error, ERROR_SUCCESS);
            // A count of 4 bytes and eight entries of 8 bytes make 68. The size stays the same
            // however many entries are filled.
            ASSERT_EQ(result.bytes.size(), 68u);
            USBSCAN_PIPE_CONFIGURATION config;
            std::memcpy(&config, result.bytes.data(), sizeof config);
            EXPECT_EQ(config.NumberOfPipes, c.pipes);
            for (ULONG i = 0; i < c.pipes; ++i) {
                EXPECT_EQ(config.PipeInfo[i].EndpointAddress, c.endpoints[i].bEndpointAddress);
                EXPECT_EQ(config.PipeInfo[i].MaximumPacketSize, c.endpoints[i].wMaxPacketSize);
                // The low two bits of bmAttributes hold the USB transfer type: 3 is interrupt, 2
                // is bulk. The pipe type uses the same numbers.
                EXPECT_EQ(config.PipeInfo[i].PipeType, c.endpoints[i].bmAttributes & 3);
            }
        }();
    }

    auto sim = start();
    Handle device(sim->portName());
    // One byte short of the 68 the report needs.
    EXPECT_EQ(ioControl(device.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, 67).error,
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(ioControl(device.get(), 0x80002000, nullptr, 0, 0).error, ERROR_INVALID_PARAMETER);
    const DWORD pipe = 1;
    // Two bytes cannot hold the DWORD that selects the pipe, so the call is refused although the
    // value itself would do.
    EXPECT_EQ(ioControl(device.get(), IOCTL_CANCEL_IO, &pipe, 2, 0).error, ERROR_INVALID_PARAMETER);
    // The selectors run from 0 to 3, with ALL_PIPE the last, so 4 is the first value out of range.
    EXPECT_EQ(cancelIo(device.get(), 4), ERROR_INVALID_PARAMETER);
    // Nothing is in progress here: a cancel that finds nothing to end still succeeds.
    EXPECT_EQ(cancelIo(device.get(), ALL_PIPE), ERROR_SUCCESS);
}

// One connection goes through four exchanges in a row, so a byte left over from one would upset
// the sizes expected in the next. The check on violations at the end covers all of them.
TEST_F(UsbscanDeviceTest, ReadsNeverJoinTwoTransfers) {
    auto sim = start({picture(5000)});
    Handle device(sim->portName());
    ASSERT_TRUE(device.valid()) << device.openError();

    // The answer and the reply are two transfers, however much is asked.
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xCE)), ERROR_SUCCESS);
    EXPECT_EQ(readFile(device.get(), 600).bytes, Bytes{0x06});
    const Result reply = readFile(device.get(), 400);
    EXPECT_EQ(reply.error, ERROR_SUCCESS);
    // Far fewer than the 400 asked for: a short read marks the end of a transfer and is no error.
    EXPECT_EQ(reply.bytes.size(), 10u);
    ASSERT_EQ(writeFile(device.get(), {0x06}), ERROR_SUCCESS);

    // A transfer larger than asked comes over the following reads, and the
    // last of them stops at its end: 107 bytes in reads of 4.
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xC1)), ERROR_SUCCESS);
    EXPECT_EQ(readFile(device.get(), 600).bytes.size(), 1u);
    std::vector<std::size_t> sizes;
    Bytes status;
    // The status ends with 0x03, which is how the loop knows it is done. If that byte turned up
    // early, the size check below would fail; if it never came, the bound inside the loop would
    // stop it.
    while (status.empty() || status.back() != 0x03) {
        const Result piece = readFile(device.get(), 4);
        ASSERT_EQ(piece.error, ERROR_SUCCESS);
        sizes.push_back(piece.bytes.size());
        status.insert(status.end(), piece.bytes.begin(), piece.bytes.end());
        ASSERT_LE(status.size(), 107u);
    }
    EXPECT_EQ(status.size(), 107u);
    // 107 is 26 reads of 4 and one of 3. A read that went on into another transfer would have come
    // back full.
    EXPECT_EQ(sizes.back(), 3u);
    ASSERT_EQ(writeFile(device.get(), {0x06}), ERROR_SUCCESS);

    // An event in the middle is kept for an event wait, never read as data.
    ASSERT_EQ(writeFile(device.get(), requestFrame(qvsim::kPicture, handlePayload(1))),
              ERROR_SUCCESS);
    EXPECT_EQ(readFile(device.get(), 600).bytes.size(), 1u);
    EXPECT_EQ(readFile(device.get(), 400).bytes.size(), 5u + 52 + 5);
    // Raised between the reply and the picture, so the reads that follow have to set it aside
    // while they collect the data.
    sim->signalEvent({0xE1, 0xE2});
    ASSERT_EQ(writeFile(device.get(), {0x06}), ERROR_SUCCESS);
    Bytes data;
    while (data.size() < 5000) {
        const Result piece = readFile(device.get(), 2048);
        ASSERT_EQ(piece.error, ERROR_SUCCESS);
        // Exact sizes, not just a total: 5000 bytes must come as 2048, 2048 and 904. The last read
        // stops at 904 although it has room for the trailing byte, because that is a transfer of
        // its own.
        ASSERT_EQ(piece.bytes.size(), std::min<std::size_t>(2048, 5000 - data.size()));
        data.insert(data.end(), piece.bytes.begin(), piece.bytes.end());
    }
    EXPECT_EQ(data, sim->pictures()[0].jpeg);
    EXPECT_EQ(readFile(device.get(), 2048).bytes.size(), 1u);  // the trailing byte
    EXPECT_EQ(waitOnEvent(device.get(), 8).bytes, (Bytes{0xE1, 0xE2}));

    // The camera may send its answer and reply as one transfer.
    sim->mergeNext();
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xCE)), ERROR_SUCCESS);
    // The answer of 1 byte and the reply of 10 in a single read. Joining is the camera's choice,
    // so here the read must not split them.
    EXPECT_EQ(readFile(device.get(), 600).bytes.size(), 11u);
    ASSERT_EQ(writeFile(device.get(), {0x06}), ERROR_SUCCESS);
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
}

// The silence has to be ended by the read's own time limit, so this test takes as long as that
// limit.
TEST_F(UsbscanDeviceTest, ReadFromASilentCameraTimesOut) {
    auto sim = start();
    Handle device(sim->portName());
    sim->goSilent();
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xCE)), ERROR_SUCCESS);
    const Result result = readFile(device.get(), 600);
    EXPECT_EQ(result.error, ERROR_SEM_TIMEOUT);
    // A timeout reports no bytes, so a caller cannot mistake the untouched buffer for data.
    EXPECT_TRUE(result.bytes.empty());
    // The handle stays usable.
    sim->goSilent(false);
    ASSERT_EQ(writeFile(device.get(), requestFrame(0xCE)), ERROR_SUCCESS);
    EXPECT_EQ(readFile(device.get(), 600).bytes, Bytes{0x06});
}

// The loss is met first by a read, then in the second block by a write. Whichever call meets it
// reports the device as gone; calls after that find only an invalid handle.
TEST_F(UsbscanDeviceTest, RemovedDeviceFailsOnceThenTheHandleIsInvalid) {
    // Cut in the middle of a picture.
    {
        auto sim = start({picture(5000)});
        Handle device(sim->portName());
        sim->dropDuringBulkNext(3000);
        ASSERT_EQ(writeFile(device.get(), requestFrame(qvsim::kPicture, handlePayload(1))),
                  ERROR_SUCCESS);
        // Takes the answer and the reply out of the way, so that the loop below counts picture
        // bytes only.
        readFile(device.get(), 600);
        readFile(device.get(), 400);
        ASSERT_EQ(writeFile(device.get(), {0x06}), ERROR_SUCCESS);
        std::size_t received = 0;
        Result piece;
        // What arrived before the cut is still delivered: 2048 bytes, then 952, which makes 3000.
        // Only the next read fails, and it leaves its result in piece for the checks after the
        // loop.
        while ((piece = readFile(device.get(), 2048)).error == ERROR_SUCCESS) {
            received += piece.bytes.size();
            ASSERT_LE(received, 3000u);
        }
        EXPECT_EQ(received, 3000u);
        EXPECT_EQ(piece.error, ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(readFile(device.get(), 2048).error, ERROR_INVALID_HANDLE);
        EXPECT_EQ(writeFile(device.get(), {0x06}), ERROR_INVALID_HANDLE);
        EXPECT_EQ(waitOnEvent(device.get(), 8).error, ERROR_INVALID_HANDLE);
    }
    // The camera goes away between exchanges, a write first (no SIGPIPE).
    {
        auto sim = start();
        Handle device(sim->portName());
        ASSERT_TRUE(device.valid());
        // Destroys the simulator while the handle is still open, so the next write is the first
        // call to meet the loss.
        sim.reset();
        EXPECT_EQ(writeFile(device.get(), requestFrame(0xCE)), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(writeFile(device.get(), requestFrame(0xCE)), ERROR_INVALID_HANDLE);
        EXPECT_EQ(readFile(device.get(), 600).error, ERROR_INVALID_HANDLE);
    }
}

// Runs operation on a thread and cancels until it ends (a cancel only
// reaches operations already in progress); ends the device as a last resort
// so that a fault cannot hang the test.
template <class Operation>
Result cancelWhileRunning(Operation operation, HANDLE cancelOn, DWORD pipe,
                          std::unique_ptr<qvsim::CameraSimulator>& sim) {
    auto running = std::async(std::launch::async, operation);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // There is no telling when the thread has entered its call, and a cancel made too early ends
    // nothing. One is therefore made every 20 ms until the operation returns.
    while (running.wait_for(20ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline) {
            sim.reset();
            // With the device gone the operation fails by itself, so the get() below returns. The
            // caller sees from the empty sim that the cancel did not work.
            break;
        }
        EXPECT_EQ(cancelIo(cancelOn, pipe), ERROR_SUCCESS);
    }
    return running.get();
}

TEST_F(UsbscanDeviceTest, CancelEndsWaitsInProgressOnTheDevice) {
    auto sim = start();
    // Opened as the transport opens: a data handle and an event handle.
    Handle data(sim->portName());
    Handle events(sim->portName());
    ASSERT_TRUE(data.valid() && events.valid());

    // The wait runs on one handle and the cancel is made on the other: event waits belong to the
    // device, not to the handle that started them.
    const Result wait =
        cancelWhileRunning([&] { return waitOnEvent(events.get(), 8); }, data.get(), ALL_PIPE, sim);
    EXPECT_EQ(wait.error, ERROR_OPERATION_ABORTED);

    // Empty if the helper had to take the device away; going on would use a null pointer.
    ASSERT_TRUE(sim != nullptr);
    // Without this the camera's answer would complete the read before a cancel could reach it.
    sim->goSilent();
    ASSERT_EQ(writeFile(data.get(), requestFrame(0xCE)), ERROR_SUCCESS);
    // Here the cancel is made on the handle that reads, and for the read pipe alone.
    const Result read = cancelWhileRunning([&] { return readFile(data.get(), 600); }, data.get(),
                                           READ_DATA_PIPE, sim);
    EXPECT_EQ(read.error, ERROR_OPERATION_ABORTED);  // not the 3-second timeout

    // Later waits are not affected by earlier cancels.
    ASSERT_TRUE(sim != nullptr);
    // The helper may have made several cancels; none of them may linger and end this wait.
    sim->signalEvent({7});
    EXPECT_EQ(waitOnEvent(events.get(), 8).bytes, Bytes{7});
}

TEST_F(UsbscanDeviceTest, ClosingTheHandleEndsItsEventWait) {
    auto sim = start();
    // A close that comes before the wait has begun makes the wait meet a
    // closed handle instead; then the round is tried again, waiting longer.
    Result result;
    for (auto pause : {50ms, 200ms, 800ms}) {
        // A plain HANDLE, because the test itself closes it while the other thread is still using
        // it.
        const HANDLE events = CreateFileA(sim->portName().c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
        ASSERT_NE(events, INVALID_HANDLE_VALUE);
        auto waiting = std::async(std::launch::async, [&] { return waitOnEvent(events, 8); });
        // Gives the thread time to get into its wait; a longer pause on the next round makes up
        // for a slow machine.
        std::this_thread::sleep_for(pause);
        ASSERT_TRUE(CloseHandle(events));
        if (waiting.wait_for(5s) != std::future_status::ready) {
            sim.reset();  // ends the wait if the close did not
        }
        result = waiting.get();
        // An invalid handle means the close won the race and the round proved nothing. Any other
        // result is final, and without the simulator there is no device for another round to open.
        if (result.error != ERROR_INVALID_HANDLE || sim == nullptr) {
            break;
        }
    }
    // Still ERROR_INVALID_HANDLE here if all three rounds lost the race, which fails the test.
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
}

TEST_F(UsbscanDeviceTest, EventWaitReceivesTheSignalledBytes) {
    auto sim = start();
    Handle events(sim->portName());
    ASSERT_TRUE(events.valid());
    // The event may be raised before or after this thread starts waiting; the bytes must arrive
    // whole in either order.
    auto waiting = std::async(std::launch::async, [&] { return waitOnEvent(events.get(), 8); });
    sim->signalEvent({0x11, 0x22, 0x33});
    if (waiting.wait_for(5s) != std::future_status::ready) {
        sim.reset();  // ends the wait
    }
    const Result first = waiting.get();
    EXPECT_EQ(first.error, ERROR_SUCCESS);
    EXPECT_EQ(first.bytes, (Bytes{0x11, 0x22, 0x33}));

    ASSERT_TRUE(sim != nullptr);
    // Raised before anyone waits, so the event has to be kept until the next call asks for it.
    sim->signalEvent({1, 2, 3, 4});
    EXPECT_EQ(waitOnEvent(events.get(), 2).bytes, (Bytes{1, 2}));  // cut to the buffer
    sim.reset();
    // A wait can be the first call to meet the loss, just as a read or a write can.
    EXPECT_EQ(waitOnEvent(events.get(), 2).error, ERROR_DEVICE_NOT_CONNECTED);
}

// A device on the socket bus that sends its descriptors and then only what
// the test gives it; it never reads.
class MuteDevice {
public:
    // Listens before it returns, so a test can open the name at once. Accepting and greeting run
    // on another thread because the test's own thread is the one that makes the open.
    explicit MuteDevice(const std::string& name) {
        const std::string path = qvsim::test::useTestSocketDirectory() + "/" + name;
        ::unlink(path.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies one byte less than fits; the address was zeroed, so the path stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        path_ = path;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            throw std::runtime_error("cannot listen on " + path);
        }
        accepting_ = std::async(std::launch::async, [this] {
            pollfd p{listener_, POLLIN, 0};
            // Gives up after five seconds, so that a test which never connects does not hang in
            // the destructor. peer_ then stays -1.
            if (::poll(&p, 1, 5000) != 1) {
                return;
            }
            peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const auto descriptors = usbscan::wire::encodeDescriptors(qvsim::defaultEndpoints());
            send(usbscan::wire::MessageType::Descriptors, descriptors);
        });
    }
    ~MuteDevice() {
        // The task uses listener_ and sets peer_, so it must have ended before either is closed.
        accepting_.wait();
        if (peer_ >= 0) {
            ::close(peer_);
        }
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    // Call this before sending or hanging up: peer_ is a plain int set on the accepting thread,
    // and waiting for that thread makes the value visible here. It also puts the descriptors ahead
    // of whatever the test sends.
    void connected() { accepting_.wait(); }

    // Sends header and payload in one call. MSG_NOSIGNAL turns a closed connection into an error
    // instead of a signal that would end the test program.
    void send(usbscan::wire::MessageType type, const Bytes& payload) {
        Bytes message(usbscan::wire::kHeaderSize);
        usbscan::wire::encodeHeader({type, static_cast<std::uint32_t>(payload.size())},
                                    message.data());
        message.insert(message.end(), payload.begin(), payload.end());
        ::send(peer_, message.data(), message.size(), MSG_NOSIGNAL);
    }
    // Adds no header, so a test can put on the connection what send() would not build.
    void sendRaw(const Bytes& bytes) { ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Ends the connection in both directions but keeps the descriptor, which the destructor
    // closes.
    void hangUp() { ::shutdown(peer_, SHUT_RDWR); }

private:
    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
    std::future<void> accepting_;
};

// The three writes walk through the states of a stalled handle. Anything sent after a partial
// message would be taken for the rest of its 16 MiB, so after the timeout the device counts as
// gone: that is reported once, then the handle is invalid.
TEST_F(UsbscanDeviceTest, WriteToADeviceThatStopsReadingTimesOut) {
    MuteDevice mute("mute-writer");
    Handle device("\\\\.\\mute-writer");
    ASSERT_TRUE(device.valid()) << device.openError();
    mute.connected();
    // Far more than the socket holds: the write stalls part-way.
    EXPECT_EQ(writeFile(device.get(), Bytes(16u << 20, 0x80)), ERROR_SEM_TIMEOUT);
    // Half a message cannot be taken back, so the device is dropped.
    EXPECT_EQ(writeFile(device.get(), {0x06}), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(writeFile(device.get(), {0x06}), ERROR_INVALID_HANDLE);
}

TEST_F(UsbscanDeviceTest, UnknownMessageTypeDropsTheDevice) {
    MuteDevice mute("mute-garbage");
    Handle device("\\\\.\\mute-garbage");
    ASSERT_TRUE(device.valid()) << device.openError();
    mute.connected();
    // A good message goes ahead of the bad one and must still be delivered; only the read that
    // reaches the bad one fails.
    mute.send(usbscan::wire::MessageType::Bulk, {0x06});
    mute.sendRaw({0x09, 0x01, 0x00, 0x00, 0x00, 0x55});
    EXPECT_EQ(readFile(device.get(), 600).bytes, Bytes{0x06});
    EXPECT_EQ(readFile(device.get(), 600).error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(readFile(device.get(), 600).error, ERROR_INVALID_HANDLE);
}

// The unread data stays at the front of the connection, so a wait that looked only at what arrives
// first would never get to the hang-up behind it.
TEST_F(UsbscanDeviceTest, EventWaitNoticesTheDeviceGoingBehindUnreadData) {
    MuteDevice mute("mute-gone");
    const HANDLE device = CreateFileA("\\\\.\\mute-gone", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_SYSTEM, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    mute.connected();
    mute.send(usbscan::wire::MessageType::Bulk, {1, 2, 3});  // nobody reads it
    auto waiting = std::async(std::launch::async, [&] { return waitOnEvent(device, 8); });
    // Lets the wait begin, so that the hang-up comes while it is blocked.
    std::this_thread::sleep_for(50ms);
    mute.hangUp();
    if (waiting.wait_for(5s) != std::future_status::ready) {
        CloseHandle(device);  // ends the wait, and the test fails below
    }
    EXPECT_EQ(waiting.get().error, ERROR_DEVICE_NOT_CONNECTED);
    // The wait has used up the one report of the loss, so the read gets the invalid handle and not
    // the three bytes left unread.
    EXPECT_EQ(readFile(device, 8).error, ERROR_INVALID_HANDLE);
    CloseHandle(device);
}

// The name after the prefix becomes a file name in the socket directory. An empty one, one with a
// slash or a step to the parent is refused as a name; a proper one without a socket behind it is
// only not found.
TEST_F(UsbscanDeviceTest, OpenRefusesBadNamesAndAbsentDevices) {
    struct Case {
        const char* name;
        DWORD error;
    };
    const Case cases[] = {
        {"\\\\.\\../escape", ERROR_INVALID_NAME}, {"\\\\.\\a/b", ERROR_INVALID_NAME},
        {"\\\\.\\", ERROR_INVALID_NAME},          {"", ERROR_INVALID_NAME},
        {"\\\\.\\..", ERROR_INVALID_NAME},        {"\\\\.\\nobody-here", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        Handle device(c.name);
        EXPECT_FALSE(device.valid()) << c.name;
        EXPECT_EQ(device.openError(), c.error) << c.name;
    }
}

// Where an open fails on a system call, the trace keeps the call and its
// errno: the error code alone does not tell a refused connect from a
// missing socket or an unsafe directory.
TEST_F(UsbscanDeviceTest, AFailedOpenTracesTheCallAndItsErrno) {
    const std::string base = qvsim::test::useTestSocketDirectory();
    const std::string file = base + "/plain-file";
    ::close(::creat(file.c_str(), 0600));
    // A socket file nobody listens on any more.
    const std::string stale = base + "/stale";
    {
        // Binding creates the socket file, and closing the descriptor leaves it behind. A later
        // connect finds the file but no listener, which gives "refused" instead of "no such file".
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    struct Case {
        const char* what;
        std::string dir;
        const char* name;
        DWORD error;
        // The whole line is matched, with Linux errno values and Win32 codes side by side: errno 2
        // and 111 both become error 2, and errno 13 becomes error 5.
        const char* traced;
    };
    const Case cases[] = {
        {"nothing there", base, "\\\\.\\nobody-here", ERROR_FILE_NOT_FOUND,
         "usbscan: connect failed: No such file or directory (errno 2) -> error 2"},
        {"nobody listening", base, "\\\\.\\stale", ERROR_FILE_NOT_FOUND,
         "usbscan: connect failed: Connection refused (errno 111) -> error 2"},
        {"a file for the directory", file, "\\\\.\\camera", ERROR_ACCESS_DENIED,
         "usbscan: preparing the socket directory failed: Permission denied (errno 13) -> "
         "error 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("QV_USBSCAN_DIR", c.dir.c_str(), 1);
        // In place before the open, because the trace is written during it.
        qvtrace::Capture trace;
        Handle device(c.name);
        // Checked in both kinds of build; only the traced text needs QV_TRACING.
        EXPECT_EQ(device.openError(), c.error);
#if defined(QV_TRACING)
        EXPECT_TRUE(trace.contains(c.traced)) << ::testing::PrintToString(trace.lines());
#endif
    }
    ::setenv("QV_USBSCAN_DIR", base.c_str(), 1);
    ::unlink(file.c_str());
    ::unlink(stale.c_str());
}

// Runs with QV_USBSCAN_DIR pointing elsewhere, then restores it.
class SocketDirectoryScope {
public:
    // The old directory is saved in the initializer, before the variable is overwritten in the
    // body.
    explicit SocketDirectoryScope(const std::string& dir)
        : saved_(qvsim::test::useTestSocketDirectory()) {
        ::setenv("QV_USBSCAN_DIR", dir.c_str(), 1);
    }
    // Restores it at the end of each round of a loop as well, so no case sees the directory of the
    // one before.
    ~SocketDirectoryScope() { ::setenv("QV_USBSCAN_DIR", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// The open accepts a directory only if it is a real one closed to other users, and creates it if
// it is absent. What it created is looked at after the loop.
TEST_F(UsbscanDeviceTest, OpenChecksTheSocketDirectory) {
    const std::string base = qvsim::test::useTestSocketDirectory();
    const std::string fresh = base + "/fresh";
    const std::string open = base + "/open";
    const std::string link = base + "/link";
    const std::string file = base + "/file";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // Set separately because the umask takes bits away from the mode given to mkdir.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::symlink(base.c_str(), link.c_str()), 0);
    ::close(::creat(file.c_str(), 0600));

    struct Case {
        std::string dir;
        DWORD error;
    };
    // The fresh directory passes the check, and only the camera's socket is missing in it. The
    // link is refused although it leads to the good base directory.
    const Case cases[] = {{fresh, ERROR_FILE_NOT_FOUND},
                          {open, ERROR_ACCESS_DENIED},
                          {link, ERROR_ACCESS_DENIED},
                          {file, ERROR_ACCESS_DENIED}};
    for (const Case& c : cases) {
        SocketDirectoryScope scope(c.dir);
        Handle device("\\\\.\\camera");
        EXPECT_EQ(device.openError(), c.error) << c.dir;
    }
    struct stat info {};
    // lstat does not follow links, so this proves that the open made a directory of its own.
    ASSERT_EQ(::lstat(fresh.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Owner only, the same condition the open sets for directories it finds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // rmdir removes empty directories only, and no device has put a socket in these two.
    for (const std::string& path : {fresh, open}) {
        ::rmdir(path.c_str());
    }
    ::unlink(link.c_str());
    ::unlink(file.c_str());
}

}  // namespace
