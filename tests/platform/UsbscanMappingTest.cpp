// Port addresses and pipe configurations: the parts of the USB still-image
// stand-in that need no device.
#include <gtest/gtest.h>

#include "platform/usbscan/PipeConfiguration.h"
#include "platform/usbscan/PortAddress.h"
#include "platform/usbscan/SocketWire.h"
#include "platform/win32/windows.h"

namespace usbscan {
namespace {

// The arguments are already single bytes, so a number above 255 can reach the code under test only
// as text, through the parsing functions.
PortAddress usb(std::uint8_t bus, std::uint8_t device) {
    return PortAddress::usb(bus, device);
}

PortAddress simulator(const char* name) {
    return PortAddress::simulator(name);
}

// The prefix is optional, and three outcomes are told apart: two numbers after "usb-" select a USB
// port, other plain names a simulator, and the rest nothing.
TEST(UsbscanPortAddress, SelectsTheBackendFromTheDeviceName) {
    struct Case {
        const char* name;
        std::optional<PortAddress> expected;
    };
    // A name shaped like a USB port but out of range, such as usb-256-001, must give nothing
    // rather than fall back to a simulator of that name; usb-abc lacks the shape, so it may be
    // one. Simulator names become socket file names, hence no separators and no leading dot.
    const Case cases[] = {
        {"\\\\.\\usb-001-004", usb(1, 4)},
        {"usb-255-127", usb(255, 127)},
        {"\\\\.\\usb-1-4", usb(1, 4)},
        {"\\\\.\\usb-256-001", std::nullopt},  // no such bus number
        {"\\\\.\\usb-001-0004", std::nullopt},
        {"\\\\.\\qvsim-1a-2", simulator("qvsim-1a-2")},
        {"camera_1.sock", simulator("camera_1.sock")},
        {"-dash", simulator("-dash")},
        {"usb-abc", simulator("usb-abc")},
        {"usb-1-", simulator("usb-1-")},
        {"\\\\.\\", std::nullopt},
        {"", std::nullopt},
        {"..", std::nullopt},
        {".hidden", std::nullopt},
        {"\\\\.\\../../etc/passwd", std::nullopt},
        {"a/b", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"name with space", std::nullopt},
        {"\\\\.\\COM1\\x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortAddress::fromDeviceName(c.name), c.expected) << c.name;
    }
}

// Unlike a device name, this spelling accepts any number of leading zeros, but no sign, space,
// capitals or trailing text.
TEST(UsbscanPortAddress, ReadsThePersonsSpellingAndWritesEveryOther) {
    struct Case {
        const char* text;
        std::optional<PortAddress> expected;
    };
    // The large values guard against narrowing before the range check: cut to one byte, 256 would
    // become 0 and 99999999999 would become 255, both plausible bus numbers.
    const Case cases[] = {
        {"usb:1:5", usb(1, 5)},
        {"usb:001:0005", usb(1, 5)},  // any number of digits, worth at most 255
        {"usb:255:255", usb(255, 255)},
        {"usb:256:1", std::nullopt},
        {"usb:99999999999:1", std::nullopt},
        {"usb:1", std::nullopt},
        {"usb::5", std::nullopt},
        {"usb:1:5:", std::nullopt},
        {"usb:1:5x", std::nullopt},
        {"usb:+1:5", std::nullopt},
        {"usb: 1:5", std::nullopt},
        {"usb-1-5", std::nullopt},
        {"USB:1:5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortAddress::fromUsbSpelling(c.text), c.expected) << c.text;
    }

    const PortAddress camera = usb(1, 5);
    // Only the display form drops the zeros; the device and socket names pad each number to three
    // digits.
    EXPECT_EQ(camera.display(), "usb:1:5");
    EXPECT_EQ(camera.deviceName(), "\\\\.\\usb-001-005");
    EXPECT_EQ(camera.bridgeSocketName(), "usb-001-005");
    const PortAddress sim = simulator("qvsim-1a-2");
    EXPECT_EQ(sim.display(), "qvsim-1a-2");
    EXPECT_EQ(sim.deviceName(), "\\\\.\\qvsim-1a-2");
    // Each spelling written is read back as the same port.
    for (const PortAddress& address : {camera, usb(255, 0), sim}) {
        EXPECT_EQ(PortAddress::fromDeviceName(address.deviceName()), address);
        // A simulator displays its bare name, which has no "usb:" form to read back.
        if (address.kind() == PortAddress::Kind::Usb) {
            EXPECT_EQ(PortAddress::fromUsbSpelling(address.display()), address);
            EXPECT_EQ(PortAddress::fromDeviceName(address.bridgeSocketName()), address);
        }
    }
    // The widest USB name is 15 characters, 4 of prefix and 11 of usb-255-255, so this holds only
    // while the constant is 19.
    EXPECT_EQ(usb(255, 255).deviceName().size(), PortAddress::kMaxDeviceNameBytes - 4);
    EXPECT_EQ(PortAddress::withDevicePrefix("cam"), "\\\\.\\cam");
    // Adding the prefix twice must change nothing.
    EXPECT_EQ(PortAddress::withDevicePrefix("\\\\.\\cam"), "\\\\.\\cam");
}

// Only the shape counts here, two groups of digits after "usb-", not the range: usb-9999-1 matches
// although no such bus can be addressed.
TEST(UsbscanPortAddress, TellsTheBridgesNamesFromASimulators) {
    for (const char* name : {"usb-1-4", "usb-001-004", "usb-9999-1"}) {
        EXPECT_TRUE(PortAddress::looksLikeBridgeName(name)) << name;
    }
    for (const char* name : {"usb-1-", "usb--4", "usb-abc", "usb-1-2-3", "qvsim-1-2", "usb1-2"}) {
        EXPECT_FALSE(PortAddress::looksLikeBridgeName(name)) << name;
    }
}

// Builds a standard seven-byte endpoint descriptor. The packet size goes low byte first, so 0x1200
// is stored as 0x00, 0x12.
std::vector<std::uint8_t> endpointBytes(std::uint8_t address, std::uint8_t attributes,
                                        std::uint16_t maxPacket) {
    return {7,
            5,
            address,
            attributes,
            static_cast<std::uint8_t>(maxPacket),
            static_cast<std::uint8_t>(maxPacket >> 8),
            0};
}

TEST(UsbscanPipeConfiguration, MapsEndpointDescriptors) {
    // An interface descriptor first, then a bulk pair (one high-bandwidth
    // packet size) and an interrupt endpoint.
    std::vector<std::uint8_t> bytes = {9, 4, 0, 0, 3, 0xFF, 0, 0, 0};
    for (const auto& e : {endpointBytes(0x01, 0x02, 64), endpointBytes(0x82, 0x02, 0x1200),
                          endpointBytes(0x83, 0x03, 8)}) {
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    // The decoder must step over the nine-byte interface descriptor by its length: 30 bytes go in,
    // three endpoints come out.
    const auto endpoints = wire::decodeDescriptors(bytes.data(), bytes.size());
    ASSERT_TRUE(endpoints.has_value());
    ASSERT_EQ(endpoints->size(), 3u);

    USBSCAN_PIPE_CONFIGURATION config;
    // The 2 is the interface number, expected back in every filled pipe below.
    ASSERT_TRUE(makePipeConfiguration(*endpoints, 2, config));
    EXPECT_EQ(config.NumberOfPipes, 3u);
    struct Expected {
        USHORT packet;
        UCHAR address;
        RAW_PIPE_TYPE type;
    };
    // Bits 11 and 12 of the packet size field count extra transactions per microframe, so 0x1200
    // must be reported as 0x200, 512 bytes. The type follows the attributes: 2 is bulk, 3 is
    // interrupt.
    const Expected expected[] = {{64, 0x01, USBSCAN_PIPE_BULK},
                                 {0x200, 0x82, USBSCAN_PIPE_BULK},
                                 {8, 0x83, USBSCAN_PIPE_INTERRUPT}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(config.PipeInfo[i].MaximumPacketSize, expected[i].packet) << i;
        EXPECT_EQ(config.PipeInfo[i].EndpointAddress, expected[i].address) << i;
        EXPECT_EQ(config.PipeInfo[i].InterfaceNumber, 2) << i;
        EXPECT_EQ(config.PipeInfo[i].PipeType, expected[i].type) << i;
    }
    // The structure was declared without an initializer, so a zero here shows that unused slots
    // are cleared by the call.
    EXPECT_EQ(config.PipeInfo[3].MaximumPacketSize, 0);

    // At most eight pipes; none at all is a failure.
    const std::vector<wire::EndpointDescriptor> many(10, {0x81, 0x02, 512, 0});
    // Ten endpoints are cut to eight and the call still succeeds.
    ASSERT_TRUE(makePipeConfiguration(many, 0, config));
    EXPECT_EQ(config.NumberOfPipes, 8u);
    // The same structure is reused, so the count must drop from 8 to 0 even though the call fails.
    EXPECT_FALSE(makePipeConfiguration({}, 0, config));
    EXPECT_EQ(config.NumberOfPipes, 0u);
}

// One bad descriptor rejects the whole input: in the last case a complete endpoint comes first,
// yet nothing is returned.
TEST(UsbscanPipeConfiguration, RejectsMalformedDescriptorBytes) {
    const std::vector<std::vector<std::uint8_t>> bad = {
        {0, 5},                        // zero length would never advance
        {7, 5, 0x81, 2, 64},           // runs past the end
        {5, 5, 0x81, 2, 64},           // endpoint descriptor too short
        {7, 5, 0x81, 2, 64, 0, 0, 1},  // a one-byte tail
    };
    for (const auto& bytes : bad) {
        EXPECT_FALSE(wire::decodeDescriptors(bytes.data(), bytes.size()).has_value())
            << ::testing::PrintToString(bytes);
    }
    // No bytes at all is a valid, empty list; it is makePipeConfiguration that refuses to work
    // without endpoints.
    EXPECT_EQ(wire::decodeDescriptors(nullptr, 0), std::vector<wire::EndpointDescriptor>{});
}

// 255 parses as a valid device number, but USB assigns addresses only up to 127, so the name is
// well formed and the open itself has to fail.
TEST(UsbscanOpen, RealUsbDeviceThatIsAbsentFailsCleanly) {
    // Cleared first so that an error left by an earlier call cannot satisfy the last check.
    SetLastError(ERROR_SUCCESS);
    const HANDLE handle = CreateFileA("\\\\.\\usb-255-255", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_SYSTEM, nullptr);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace usbscan
