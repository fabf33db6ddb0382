// The simulator's TCP listener: the same bus as on its local socket, on
// loopback only unless asked, sharing one bulk-in endpoint with it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "sim/camera/CameraSimulator.h"
#include "tests/sim/RawHost.h"
#include "tests/sim/SimulatorFixture.h"
#include "tests/sim/TestSupport.h"

namespace qvsim::test {
namespace {

int connectTcp(const std::string& address) {
    const auto colon = address.rfind(':');
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(0, colon).c_str(), &sin.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot connect to " + address);
    }
    return fd;
}

// A refused address shows as an exception from the CameraSimulator constructor, which passes
// through here to the test.
std::unique_ptr<CameraSimulator> startTcp(const std::string& address, bool any = false) {
    SimulatorOptions options;
    options.pictures = threePictures();
    options.tcpAddress = address;
    options.tcpListenAny = any;
    return std::make_unique<CameraSimulator>(std::move(options));
}

TEST_F(SimulatorTest, ServesTheBusOnTcpBesideItsSocket) {
    // Port 0 lets the system pick a free one, so parallel runs do not collide; tcpAddress() then
    // has to report the real port.
    auto sim = startTcp("127.0.0.1:0");
    const std::string address = sim->tcpAddress();
    // rfind with position 0 tests for a prefix.
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    EXPECT_NE(address, "127.0.0.1:0");
    RawHost tcp(RawHost::Connected{connectTcp(address)});
    // next() and not nextBulk(), which would skip the Descriptors message checked here.
    const auto first = tcp.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->type, usbscan::wire::MessageType::Descriptors);
    EXPECT_EQ(first->payload,
              hexBytes("07 05 01 02 40 00 00  07 05 82 02 40 00 00  07 05 83 03 08 00 10"));
    const Bytes reply = request(tcp, hexBytes("02 CE 80 8A 84 8D 83 03"));
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), hexBytes("02 CE 80 E0 E0"));
    tcp.sendBulk({kAck});
    // The local socket still serves, the same camera.
    RawHost local(sim->portName());
    // The new connection gets a Descriptors message of its own, read first to keep it apart from
    // the exchange.
    ASSERT_TRUE(local.next().has_value());
    request(local, hexBytes("02 CE 80 8A 84 8D 83 03"));
    local.sendBulk({kAck});
    // Nothing further may arrive, neither a repeated reply nor something left from the TCP
    // exchange.
    EXPECT_EQ(local.nextBulk(kQuiet), std::nullopt);
    // One open over TCP and one over the local socket add up to 2, which shows that both reach the
    // same camera.
    EXPECT_EQ(sim->commandCount(qvsim::kOpen), 2u);
    EXPECT_EQ(sim->violations(), 0u) << ::testing::PrintToString(sim->violationLog());
}

TEST_F(SimulatorTest, TcpAddressesOutsideLoopbackNeedListenAny) {
    const char* refused[] = {"0.0.0.0:0",  "192.0.2.1:0",     "localhost:0",  "127.0.0.1",
                             "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", ":0"};
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        EXPECT_THROW(startTcp(address), std::runtime_error);
    }
    auto sim = startTcp("0.0.0.0:0", true);
    const std::string address = sim->tcpAddress();
    RawHost tcp(RawHost::Connected{connectTcp("127.0.0.1" + address.substr(address.rfind(':')))});
    const auto first = tcp.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->type, usbscan::wire::MessageType::Descriptors);
}

}  // namespace
}  // namespace qvsim::test
