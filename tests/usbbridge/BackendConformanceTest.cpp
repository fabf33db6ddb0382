// One contract for every kind of camera port: the same calls, the same
// results, whether the device is a simulator on the socket bus or a USB
// camera served by the device bridge. Each case runs on both.
#include <algorithm>
#include <cstring>
#include <future>

#include "tests/usbbridge/BridgeFixture.h"

namespace usbemu::test {
namespace {

enum class Backend { SocketBus, UsbBridge };

// The name becomes the last part of the test's name, where googletest accepts letters, digits and
// underscores but no spaces or dashes.
std::string nameOf(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::SocketBus ? "SocketBus" : "UsbBridge";
}

// The simulator stands behind both kinds, which is why the cases can use simulator_ whatever the
// parameter is. Only the name that is opened and the way the device disappears differ.
class BackendConformance : public BridgeTest, public ::testing::WithParamInterface<Backend> {
protected:
    std::string device() const {
        // Reads the simulator for the socket bus, so it must not be called once takeAway() has
        // destroyed it.
        return GetParam() == Backend::SocketBus ? simulator_->portName() : port();
    }
    // The device goes away as it does on its bus: the simulator ends, or
    // the USB camera is pulled out.
    void takeAway() {
        if (GetParam() == Backend::SocketBus) {
            camera_.reset();  // its link to the simulator first
            simulator_.reset();
        } else {
            camera_->unplug();
        }
    }
};

TEST_P(BackendConformance, OpensAndDescribesTheDevicesPipes) {
    start();
    Handle data(device());
    Handle events(device());
    ASSERT_TRUE(data.valid()) << data.openError();
    ASSERT_TRUE(events.valid()) << events.openError();
    const Result result = ioControl(data.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0,
                                    sizeof(USBSCAN_PIPE_CONFIGURATION));
    ASSERT_EQ(result.error, ERROR_SUCCESS);
    // The copy below reads a whole structure, so a shorter answer has to end the test here.
    ASSERT_EQ(result.bytes.size(), sizeof(USBSCAN_PIPE_CONFIGURATION));
    USBSCAN_PIPE_CONFIGURATION config;
    std::memcpy(&config, result.bytes.data(), sizeof config);
    bool bulkIn = false;
    bool bulkOut = false;
    bool interruptIn = false;
    // The reported number is capped at the size of the array, so a wrong one cannot lead the loop
    // past its end.
    for (ULONG i = 0; i < std::min<ULONG>(config.NumberOfPipes, MAX_NUM_PIPES); ++i) {
        const USBSCAN_PIPE_INFORMATION& pipe = config.PipeInfo[i];
        // The top bit of a USB endpoint address gives the direction: 0x82 is an IN endpoint, 0x01
        // an OUT endpoint.
        const bool in = (pipe.EndpointAddress & 0x80) != 0;
        bulkIn = bulkIn || (pipe.PipeType == USBSCAN_PIPE_BULK && in);
        bulkOut = bulkOut || (pipe.PipeType == USBSCAN_PIPE_BULK && !in);
        interruptIn = interruptIn || (pipe.PipeType == USBSCAN_PIPE_INTERRUPT && in);
        EXPECT_GT(pipe.MaximumPacketSize, 0u);
    }
    EXPECT_TRUE(bulkIn && bulkOut && interruptIn) << config.NumberOfPipes << " pipes";
}

TEST_P(BackendConformance, MovesBulkDataBothWaysSynchronousOrOverlapped) {
    start();
    Handle plain(device());
    ASSERT_TRUE(plain.valid());
    EXPECT_TRUE(statusExchange(plain.get()));

    HANDLE overlapped = CreateFileA(device().c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(overlapped, INVALID_HANDLE_VALUE);
    OVERLAPPED call{};
    call.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Brings both ways a call can start to one result: if it completed at once or is pending, wait
    // for it and return the bytes moved; any other error gives 0. The waiting matters because
    // every transfer here reuses the one OVERLAPPED, which must not serve two at a time.
    auto finish = [&](BOOL started) {
        DWORD moved = 0;
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return DWORD{0};
        }
        return GetOverlappedResult(overlapped, &call, &moved, TRUE) ? moved : 0;
    };
    const Bytes request = qvsim::test::requestFrame(0xC1);
    EXPECT_EQ(finish(WriteFile(overlapped, request.data(), static_cast<DWORD>(request.size()),
                               nullptr, &call)),
              request.size());
    Bytes answer(600);
    // The buffer has room for 600 bytes, but the read must end with the single acknowledging byte
    // and not wait to be filled.
    EXPECT_EQ(finish(ReadFile(overlapped, answer.data(), 600, nullptr, &call)), 1u);
    EXPECT_EQ(answer[0], 0x06);
    Bytes reply;
    // The reply may come in several pieces, so reading goes on until the last byte is 0x03. A read
    // of 0 bytes ends the test, as the loop would otherwise never finish. If a piece happened to
    // end in 0x03 too early, the check for 107 bytes would notice.
    while (reply.empty() || reply.back() != 0x03) {
        Bytes piece(600);
        const DWORD got = finish(ReadFile(overlapped, piece.data(), 600, nullptr, &call));
        ASSERT_GT(got, 0u) << "the reply stopped after " << reply.size() << " bytes";
        reply.insert(reply.end(), piece.begin(), piece.begin() + got);
    }
    EXPECT_EQ(reply.size(), 107u);
    // Completes the exchange; without this byte the camera would still be waiting for it when the
    // next request came.
    const std::uint8_t ack = 0x06;
    EXPECT_EQ(finish(WriteFile(overlapped, &ack, 1, nullptr, &call)), 1u);
    CloseHandle(call.hEvent);
    CloseHandle(overlapped);
}

TEST_P(BackendConformance, EventWaitsEndWithTheInterruptOrACancel) {
    start();
    Handle data(device());
    Handle events(device());
    ASSERT_TRUE(data.valid() && events.valid());
    // The wait blocks its caller until an event or a cancel, so it runs on a thread of its own
    // while this one triggers the interrupt.
    auto waiting = std::async(std::launch::async, [&] {
        return ioControl(events.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, 8);
    });
    std::this_thread::sleep_for(200ms);  // the wait is under way; nothing shows it
    simulator_->signalEvent({0x11, 0x22, 0x33});
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    // A future gives up its value once, so the result is kept for the two checks. Eight bytes were
    // asked for, and exactly the three signalled must come back.
    const Result event = waiting.get();
    EXPECT_EQ(event.error, ERROR_SUCCESS);
    EXPECT_EQ(event.bytes, (Bytes{0x11, 0x22, 0x33}));

    // A cancel of every pipe on the data handle ends the wait on the other.
    auto cancelled = std::async(std::launch::async, [&] {
        return ioControl(events.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, 8);
    });
    // Gives the second wait time to begin, since a cancel that came first would find nothing to
    // end.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cancelIo(data.get(), ALL_PIPE), ERROR_SUCCESS);
    ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cancelled.get().error, ERROR_OPERATION_ABORTED);
    // And the device serves on.
    EXPECT_TRUE(statusExchange(data.get()));
}

TEST_P(BackendConformance, AGoneDeviceFailsTheCallThatMeetsItThenEveryCall) {
    start();
    // Copied before the device goes: on the socket bus device() asks the simulator, which
    // takeAway() destroys, and the name is needed again for the last open.
    const std::string name = device();
    Handle data(name);
    ASSERT_TRUE(data.valid());
    // Proves that the handle worked, so the errors below come from the loss of the device.
    ASSERT_TRUE(statusExchange(data.get()));
    takeAway();
    Result first;
    // Reads may still time out before the loss is noticed, so timeouts are retried for up to 30
    // seconds. first then holds the first result that is not a timeout, and that one must name the
    // lost device.
    ASSERT_TRUE(eventually(
        [&] {
            first = readFile(data.get(), 64);
            return first.error != ERROR_SEM_TIMEOUT;
        },
        30s));
    EXPECT_EQ(first.error, ERROR_DEVICE_NOT_CONNECTED);
    // The loss is reported once. From then on the handle itself is dead, and reads, writes and
    // control calls alike must say so.
    EXPECT_EQ(readFile(data.get(), 64).error, ERROR_INVALID_HANDLE);
    EXPECT_EQ(writeFile(data.get(), {0x06}), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ioControl(data.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0,
                        sizeof(USBSCAN_PIPE_CONFIGURATION))
                  .error,
              ERROR_INVALID_HANDLE);
    // Closed first, so that the failed open below cannot be put down to the old handle.
    data.close();
    Handle again(name);
    EXPECT_FALSE(again.valid());
}

// Runs the four cases on both ports, eight tests in all. A further port needs a value here and its
// own branches in nameOf(), device() and takeAway(), which treat whatever is not SocketBus as the
// bridge.
INSTANTIATE_TEST_SUITE_P(EveryPort, BackendConformance,
                         ::testing::Values(Backend::SocketBus, Backend::UsbBridge), nameOf);

}  // namespace
}  // namespace usbemu::test
