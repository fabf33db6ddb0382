// The transport against the camera simulator through the USB still-image
// stand-in.
#include "protocol/UsbScanTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbscan/SocketWire.h"
#include "protocol/PtpCommErrors.h"
#include "sim/camera/CameraSimulator.h"

namespace {

using qvsim::CameraSimulator;
using qvsim::SimulatorOptions;
using usbscan::wire::EndpointDescriptor;

// The error value an operation throws, 0 when it returns.
int failureOf(const std::function<void()>& operation) {
    // Only _PTPCommErrors is caught, so an exception of another type passes through and fails the
    // calling test instead of being taken for an error value.
    try {
        operation();
        return 0;
    } catch (_PTPCommErrors error) {
        return error;
    }
}

SimulatorOptions optionsWith(std::vector<EndpointDescriptor> endpoints, std::string name = {}) {
    SimulatorOptions options;
    options.pictures = {};
    options.endpoints = std::move(endpoints);
    options.portName = std::move(name);
    return options;
}

// Before a first open, transfers fail with IO_FAILED and not with INVALID_HANDLE, which is kept
// for a handle whose camera has gone.
TEST(UsbScanTransportTest, NewTransportHasPacketSize64AndNoHandles) {
    UsbScanTransport transport;
    EXPECT_EQ(transport.maxPacketSize(), 64u);
    EXPECT_STREQ(transport.deviceName(), "");
    std::uint8_t byte = 0;
    DWORD got = 0;
    EXPECT_EQ(failureOf([&] { transport.write(&byte, 1); }), PTP_COMM_IO_FAILED);
    EXPECT_EQ(failureOf([&] { transport.read(&byte, 1, got); }), PTP_COMM_IO_FAILED);
    EXPECT_EQ(failureOf([&] { transport.waitForEvent(&byte, 1); }), PTP_COMM_IO_FAILED);
}

// The simulator runs throughout, so its connection count of 0 shows that these names were refused
// before anything reached the bus.
TEST(UsbScanTransportTest, PortNamesOfOneCharacterOrNoneOpenNothing) {
    CameraSimulator sim(optionsWith(qvsim::defaultEndpoints()));
    for (const WCHAR* name : {u"", u"q", u"\\"}) {
        UsbScanTransport transport;
        EXPECT_EQ(failureOf([&] { transport.open(WideString(name)); }), PTP_COMM_OPEN_FAILED);
        EXPECT_STREQ(transport.deviceName(), "");
    }
    EXPECT_EQ(sim.connectionCount(), 0u);
}

TEST(UsbScanTransportTest, LongPortNamesAreCutTo19Bytes) {
    // The first 19 bytes of the long name are exactly the simulator's name.
    const std::string name19 = "qvcut-" + std::to_string(::getpid() % 100000) + "-abcdefgh";
    // The prefix takes 4 bytes, "qvcut-" 6, the process number 1 to 5 and the tail 9, so the full
    // text has at least 20 bytes and the cut always yields 19. With process 1234 it gives
    // \\.\qvcut-1234-abcd.
    const std::string device = ("\\\\.\\" + name19).substr(0, 19);
    // The first 4 characters are dropped because portName() puts them back; the assertion below
    // checks that both spellings agree.
    CameraSimulator sim(optionsWith(qvsim::defaultEndpoints(), device.substr(4)));
    ASSERT_EQ(sim.portName(), device);

    // No simulator has this 33-byte name, so the open can succeed only if the transport cuts it to
    // 19 bytes first.
    const std::string longName = device + "-and-more-text";
    UsbScanTransport transport;
    transport.open(WideString(longName.c_str()));
    EXPECT_EQ(std::string(transport.deviceName()), device);
    EXPECT_EQ(sim.connectionCount(), 2u);  // data and event handles
}

TEST(UsbScanTransportTest, PacketSizeIsThatOfTheFirstBulkPipeAmongTheFirstEight) {
    // The fields follow a USB endpoint descriptor: address, whose high bit marks an in endpoint,
    // then transfer type (1 isochronous, 2 bulk, 3 interrupt), packet size and interval.
    const EndpointDescriptor bulkOut512{0x01, 2, 512, 0};
    const EndpointDescriptor bulkIn64{0x82, 2, 64, 0};
    const EndpointDescriptor interrupt{0x83, 3, 8, 10};
    const EndpointDescriptor iso{0x84, 1, 1023, 1};
    struct Case {
        const char* what;
        std::vector<EndpointDescriptor> endpoints;
        DWORD packetSize;
    };
    // Bulk at position eight is found and gives 512. At position nine it is not looked at, so the
    // size stays at the initial 64 even though the open succeeds.
    const std::vector<Case> cases = {
        {"defaults", qvsim::defaultEndpoints(), 64},
        {"first bulk wins", {interrupt, bulkOut512, bulkIn64}, 512},
        {"bulk only as the ninth pipe",
         {interrupt, iso, interrupt, iso, interrupt, iso, interrupt, iso, bulkOut512},
         64},
        {"bulk as the eighth pipe",
         {interrupt, iso, interrupt, iso, interrupt, iso, interrupt, bulkOut512},
         512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CameraSimulator sim(optionsWith(c.endpoints));
        UsbScanTransport transport;
        transport.open(WideString(sim.portName().c_str()));
        EXPECT_EQ(transport.maxPacketSize(), c.packetSize);
    }
    // A device with no bulk pipe at all is refused by the driver.
    for (const auto& endpoints : {std::vector<EndpointDescriptor>{interrupt, iso}, {}}) {
        CameraSimulator sim(optionsWith(endpoints));
        UsbScanTransport transport;
        EXPECT_EQ(failureOf([&] { transport.open(WideString(sim.portName().c_str())); }),
                  PTP_COMM_OPEN_FAILED);
        // A refused open must leave the packet size at its initial value.
        EXPECT_EQ(transport.maxPacketSize(), 64u);
    }
}

// A handle closed by the caller gives IO_FAILED on each later transfer; compare the next test,
// where the camera goes away and the error changes after the first failure.
TEST(UsbScanTransportTest, ReadAndWriteAfterCloseFailWithIoFailed) {
    CameraSimulator sim(optionsWith(qvsim::defaultEndpoints()));
    UsbScanTransport transport;
    transport.open(WideString(sim.portName().c_str()));
    transport.close();
    transport.close();  // a second close is harmless
    std::uint8_t bytes[8] = {};
    DWORD got = 0;
    EXPECT_EQ(failureOf([&] { transport.write(bytes, 8); }), PTP_COMM_IO_FAILED);
    EXPECT_EQ(failureOf([&] { transport.read(bytes, 8, got); }), PTP_COMM_IO_FAILED);
    EXPECT_EQ(failureOf([&] { transport.waitForEvent(bytes, 8); }), PTP_COMM_IO_FAILED);
}

TEST(UsbScanTransportTest, AGoneCameraFailsWithIoFailedThenInvalidHandle) {
    // The transfer that finds the camera gone fails with the device's own
    // error (3); the handle is dead from then on (8), for reads and writes.
    for (const bool writeFirst : {false, true}) {
        SCOPED_TRACE(writeFirst ? "write first" : "read first");
        // Held by pointer so that reset() can destroy the camera while the transport still has its
        // handles open.
        auto sim = std::make_unique<CameraSimulator>(optionsWith(qvsim::defaultEndpoints()));
        UsbScanTransport transport;
        transport.open(WideString(sim->portName().c_str()));
        sim.reset();
        std::uint8_t bytes[8] = {};
        DWORD got = 0;
        // Both are std::function and not plain lambdas, because the conditional expression below
        // needs two operands of one type.
        const std::function<void()> read = [&] { transport.read(bytes, 8, got); };
        const std::function<void()> write = [&] { transport.write(bytes, 8); };
        EXPECT_EQ(failureOf(writeFirst ? write : read), PTP_COMM_IO_FAILED);
        EXPECT_EQ(failureOf(read), PTP_COMM_INVALID_HANDLE);
        EXPECT_EQ(failureOf(write), PTP_COMM_INVALID_HANDLE);
        // This call is outside failureOf, so a close that threw on the dead handle would fail the
        // test.
        transport.close();
    }
}

TEST(UsbScanTransportTest, CloseCancelsEveryPipeOfTheDevice) {
    // Two transports on one camera share its pipes: the event wait of the
    // second ends when the first closes, as only a cancel of all pipes (or of
    // the event pipe) can make it.
    CameraSimulator sim(optionsWith(qvsim::defaultEndpoints()));
    UsbScanTransport closing;
    UsbScanTransport waiting;
    closing.open(WideString(sim.portName().c_str()));
    waiting.open(WideString(sim.portName().c_str()));
    std::promise<int> ended;
    std::thread waiter([&] {
        std::uint8_t event[8] = {};
        ended.set_value(failureOf([&] { waiting.waitForEvent(event, sizeof event); }));
    });
    auto outcome = ended.get_future();
    // Shows that the wait really blocks before the close. Without this check, a wait that failed
    // at once with IO_FAILED would pass the test too.
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    closing.close();
    // The result is kept and checked only after the join: leaving the test early with the thread
    // still joinable would end the whole process.
    const bool endedByClose =
        outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!endedByClose) {
        sim.signalEvent({0x01});  // lets the waiter go
    }
    waiter.join();
    EXPECT_TRUE(endedByClose);
    EXPECT_EQ(outcome.get(), PTP_COMM_IO_FAILED);
}

TEST(UsbScanTransportTest, WaitForEventDeliversTheInterruptData) {
    CameraSimulator sim(optionsWith(qvsim::defaultEndpoints()));
    UsbScanTransport transport;
    transport.open(WideString(sim.portName().c_str()));
    // The event is sent before anyone waits, so it has to be held until waitForEvent asks. Its 3
    // bytes are fewer than the 8 asked for, and the wait must still return.
    sim.signalEvent({0x11, 0x22, 0x33});
    std::uint8_t event[8] = {};
    EXPECT_NE(transport.waitForEvent(event, sizeof event), 0);
    EXPECT_EQ(event[0], 0x11);
    EXPECT_EQ(event[2], 0x33);
}

TEST(UsbScanTransportTest, ABoundedReadEndsOnTimeAndLosesNothing) {
    // Bounded by a timed wait and a cancel of the overlapped read: a silent
    // camera gives nothing within the bound, and the answer to a command
    // sent after it arrives whole, the cancelled read having taken none of it.
    CameraSimulator sim(optionsWith(qvsim::defaultEndpoints()));
    UsbScanTransport transport;
    transport.open(WideString(sim.portName().c_str()));
    std::uint8_t bytes[600] = {};
    DWORD got = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(transport.readWithin(bytes, sizeof bytes, got, 100), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(2)) << "a cancel ends the read within a slice";

    const std::uint8_t openSession[] = {0x02, 0xCE, 0x80, 0x8A, 0x84, 0x8D, 0x83, 0x03};
    transport.write(openSession, sizeof openSession);
    transport.readWithin(bytes, sizeof bytes, got, 5000);
    EXPECT_EQ(got, 1u) << "the one-byte answer, alone";
    transport.read(bytes, sizeof bytes, got);
    ASSERT_GE(got, 5u);
    EXPECT_EQ(bytes[3], 0xE0);
    EXPECT_EQ(bytes[4], 0xE0);
    EXPECT_EQ(bytes[got - 1], 0x03);
}

}  // namespace
