// Devices that break the bus as a faulty or hostile camera would. Whatever
// one sends, opening the link on it or one exchange with it ends in the
// link's error value, and within a bound set by the transfer timeout: a
// device that keeps talking without sending what is being read is as
// silent as one that says nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "RawDevice.h"
#include "platform/usbscan/SocketWire.h"
#include "platform/usbscan/UsbScanBackend.h"
#include "protocol/FrameLink.h"
#include "protocol/PtpCommErrors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using Script = RawDevice::Script;
using namespace std::chrono_literals;
namespace wire = usbscan::wire;

// Room for a loaded machine on top of the waits a case needs.
constexpr Clock::duration kMargin = 5s;
constexpr Clock::duration kTimeout = usbscan::kTransferTimeout;
// Devices that keep sending stop after this long, far past every bound, so
// that a link that never gives up fails the test instead of hanging it.
constexpr Clock::duration kTalkFor = 20s;

constexpr std::uint8_t kBulk = static_cast<std::uint8_t>(wire::MessageType::Bulk);
constexpr std::uint8_t kInterrupt = static_cast<std::uint8_t>(wire::MessageType::Interrupt);
constexpr std::uint8_t kDescriptors = static_cast<std::uint8_t>(wire::MessageType::Descriptors);

// A message header whose length the payload that follows need not match.
Bytes header(std::uint8_t type, std::uint32_t length) {
    Bytes bytes = RawDevice::message(type, {});
    for (int i = 0; i < 4; ++i) {
        bytes[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return bytes;
}

Bytes descriptors(const std::vector<wire::EndpointDescriptor>& endpoints) {
    return RawDevice::message(kDescriptors, wire::encodeDescriptors(endpoints));
}

// Runs step until it returns false, the host goes or kTalkFor has passed.
void keepSending(RawDevice::Connection& c, const std::function<bool()>& step) {
    const auto end = Clock::now() + kTalkFor;
    while (!c.stopping() && Clock::now() < end && step()) {
    }
}

// Takes the command, answers it with 0x06 when answer is set, then misbehaves.
Script afterCommand(bool answer, std::function<void(RawDevice::Connection&)> misbehave) {
    return [answer, misbehave](RawDevice::Connection& c) {
        if (!c.receiveBulk() || (answer && !c.sendBulk({0x06}))) {
            return;
        }
        misbehave(c);
    };
}

void idle(RawDevice::Connection&) {}

void interruptEvery50ms(RawDevice::Connection& c) {
    keepSending(c, [&] {
        std::this_thread::sleep_for(50ms);
        return c.sendInterrupt({0xE1, 0x01});
    });
}

void interruptFlood(RawDevice::Connection& c) {
    keepSending(c, [&] { return c.sendInterrupt(Bytes(8, 0xE1)); });
}

// An interrupt too long to keep, whose bytes come one every 50 ms.
void hugeInterruptTrickle(RawDevice::Connection& c) {
    if (c.sendRaw(header(kInterrupt, 0xFFFFFFFF))) {
        keepSending(c, [&] {
            std::this_thread::sleep_for(50ms);
            return c.sendRaw({0x00});
        });
    }
}

void garbage(RawDevice::Connection& c) {
    Bytes bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    c.sendBulk(bytes);
}

void endlessReply(RawDevice::Connection& c) {
    keepSending(c, [&] { return c.sendBulk(Bytes(400, 0x55)); });
}

void hugeBulk(RawDevice::Connection& c) {
    if (c.sendRaw(header(kBulk, 0xFFFFFFFF))) {
        keepSending(c, [&] { return c.sendRaw(Bytes(4096, 0x55)); });
    }
}

void emptyTransfers(RawDevice::Connection& c) {
    keepSending(c, [&] { return c.sendBulk({}); });
}

// Three bytes of a ten-byte reply.
void cutReply(RawDevice::Connection& c) {
    Bytes cut = header(kBulk, 10);
    cut.insert(cut.end(), {0x00, 0x00, 0x80});
    c.sendRaw(cut);
}

void cutReplyThenHangUp(RawDevice::Connection& c) {
    cutReply(c);
    c.hangUp();
}

void cutHeader(RawDevice::Connection& c) {
    c.sendRaw({kBulk, 0x0A});
}

void unknownType(RawDevice::Connection& c) {
    c.sendRaw(RawDevice::message(9, {0x00, 0x00, 0x80, 0xE0, 0xE0, 0x03}));
}

void goodReply(RawDevice::Connection& c) {
    c.sendBulk({0x00, 0x00, 0x80, 0xE0, 0xE0, 0x03});
}

struct Outcome {
    int error = 0;  // 0: the exchange succeeded
    Clock::duration took{};
};

// Opens a link on the device and sends the open command: the error value it
// ends in and how long that took from the start of the open.
Outcome openAndExchange(const std::string& port) {
    const auto start = Clock::now();
    try {
        FrameLink link{WideString(port.c_str())};
        link.buffer().setLength(3);
        link.send(0xCE);
        link.receive();
    } catch (_PTPCommErrors error) {
        return {static_cast<int>(error), Clock::now() - start};
    }
    return {0, Clock::now() - start};
}

struct Case {
    const char* what;
    Bytes greeting;  // first on every connection
    Script script;   // then on the data connection
    int error;
    int timeouts;  // transfer timeouts the case waits through
};

std::vector<Case> cases() {
    const Bytes standard = RawDevice::standardGreeting();
    const wire::EndpointDescriptor interruptIn{0x83, 3, 8, 10};
    const wire::EndpointDescriptor isochronousIn{0x84, 1, 1023, 1};
    return {
        // Interrupt messages are not the data being read.
        {"interrupt every 50 ms instead of the answer", standard,
         afterCommand(false, interruptEvery50ms), PTP_COMM_IO_FAILED, 1},
        {"interrupt every 50 ms instead of the reply", standard,
         afterCommand(true, interruptEvery50ms), PTP_COMM_IO_FAILED, 1},
        {"interrupt flood instead of the reply", standard, afterCommand(true, interruptFlood),
         PTP_COMM_IO_FAILED, 1},
        {"interrupt of 4 GiB trickling in", standard, afterCommand(true, hugeInterruptTrickle),
         PTP_COMM_IO_FAILED, 1},
        {"silence after the answer", standard, afterCommand(true, idle), PTP_COMM_IO_FAILED, 1},

        // Bulk data that never makes a reply.
        {"garbage instead of the answer", standard, afterCommand(false, garbage),
         PTP_COMM_LINK_FAILURE, 0},
        {"endless reply", standard, afterCommand(true, endlessReply), PTP_COMM_LINK_FAILURE, 0},
        {"bulk message of 4 GiB", standard, afterCommand(true, hugeBulk), PTP_COMM_LINK_FAILURE, 0},
        {"empty transfers without end", standard, afterCommand(true, emptyTransfers),
         PTP_COMM_IO_FAILED, 0},

        // Messages cut short, and messages of no known type.
        {"reply cut short, then silence", standard, afterCommand(true, cutReply),
         PTP_COMM_IO_FAILED, 2},
        {"reply cut short by a hang-up", standard, afterCommand(true, cutReplyThenHangUp),
         PTP_COMM_IO_FAILED, 0},
        {"header cut short", standard, afterCommand(true, cutHeader), PTP_COMM_IO_FAILED, 1},
        {"unknown message type", standard, afterCommand(true, unknownType), PTP_COMM_IO_FAILED, 0},

        // Devices refused at open.
        {"no descriptors", {}, idle, PTP_COMM_OPEN_FAILED, 1},
        {"bulk message before the descriptors", RawDevice::message(kBulk, {0x06}), idle,
         PTP_COMM_OPEN_FAILED, 0},
        {"descriptors of 4 GiB", header(kDescriptors, 0xFFFFFFFF), idle, PTP_COMM_OPEN_FAILED, 0},
        {"descriptor of length 0", RawDevice::message(kDescriptors, {0x00, 0x05}), idle,
         PTP_COMM_OPEN_FAILED, 0},
        {"descriptor running past the end",
         RawDevice::message(kDescriptors, {0x07, 0x05, 0x82, 0x02, 0x40}), idle,
         PTP_COMM_OPEN_FAILED, 0},
        {"endpoint descriptor of 5 bytes",
         RawDevice::message(kDescriptors, {0x05, 0x05, 0x82, 0x02, 0x40}), idle,
         PTP_COMM_OPEN_FAILED, 0},
        // These two would answer, if they were let in.
        {"empty descriptors", RawDevice::message(kDescriptors, {}), afterCommand(true, goodReply),
         PTP_COMM_OPEN_FAILED, 0},
        {"no bulk endpoint", descriptors({interruptIn, isochronousIn}),
         afterCommand(true, goodReply), PTP_COMM_OPEN_FAILED, 0},
    };
}

TEST(HostileDevice, EveryFaultEndsInItsErrorWithinTheBound) {
    const std::vector<Case> all = cases();
    // The cases run side by side: most of them wait out a timeout.
    std::vector<std::unique_ptr<RawDevice>> devices;
    std::vector<std::future<Outcome>> outcomes;
    for (const Case& c : all) {
        devices.push_back(std::make_unique<RawDevice>(c.script, c.greeting));
        outcomes.push_back(
            std::async(std::launch::async, openAndExchange, devices.back()->portName()));
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        SCOPED_TRACE(c.what);
        const Outcome outcome = outcomes[i].get();
        devices[i].reset();
        EXPECT_EQ(outcome.error, c.error);
        const auto bound = c.timeouts * kTimeout + kMargin;
        EXPECT_LE(outcome.took, bound)
            << std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count() << " ms";
    }
}

}  // namespace
