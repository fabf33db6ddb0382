// What a cancel puts on the socket bus: one Cancel message on the
// connection of the handle it was made on, for the data pipes only, whole
// and never inside another message, before any transfer made after it; and
// the camera simulator serves on as if nothing had come.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/usbscan/usbscan.h"
#include "platform/win32/windows.h"
#include "sim/camera/CameraSimulator.h"
#include "tests/sim/TestSupport.h"

namespace {

namespace wire = usbscan::wire;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct Message {
    wire::MessageType type;
    Bytes payload;
    bool operator==(const Message&) const = default;
};

Message bulk(Bytes payload) {
    return {wire::MessageType::Bulk, std::move(payload)};
}
const Message kCancel{wire::MessageType::Cancel, {}};

// A device that greets each connection with its descriptors and records
// every byte the host sends until the host closes.
class Recorder {
public:
    // readPause: a pause after each receive, so a fast writer fills the socket.
    Recorder(const std::string& name, std::size_t connections,
             std::chrono::microseconds readPause = 0us)
        : streams_(connections), readPause_(readPause) {
        path_ = qvsim::test::useTestSocketDirectory() + "/" + name;
        ::unlink(path_.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("cannot listen on " + path_);
        }
        accepting_ = std::thread([this] { acceptAll(); });
    }
    ~Recorder() {
        join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    // Waits until every connection has been closed by the host.
    void join() {
        if (accepting_.joinable()) {
            accepting_.join();
        }
        for (std::thread& reader : readers_) {
            reader.join();
        }
        readers_.clear();
    }

    // The messages of connection index (in the order of opening); cut is
    // set when the stream ends inside a message.
    std::vector<Message> messages(std::size_t index, bool& cut) const {
        const Bytes& bytes = streams_[index];
        std::vector<Message> out;
        std::size_t at = 0;
        while (bytes.size() - at >= wire::kHeaderSize) {
            const auto header = wire::decodeHeader(bytes.data() + at);
            if (!header || bytes.size() - at - wire::kHeaderSize < header->length) {
                break;
            }
            const auto* payload = bytes.data() + at + wire::kHeaderSize;
            out.push_back({header->type, Bytes(payload, payload + header->length)});
            at += wire::kHeaderSize + header->length;
        }
        cut = at != bytes.size();
        return out;
    }

private:
    void acceptAll() {
        for (Bytes& stream : streams_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) {
                return;
            }
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const Bytes descriptors = wire::encodeDescriptors(qvsim::defaultEndpoints());
            Bytes greeting(wire::kHeaderSize);
            wire::encodeHeader(
                {wire::MessageType::Descriptors, static_cast<std::uint32_t>(descriptors.size())},
                greeting.data());
            greeting.insert(greeting.end(), descriptors.begin(), descriptors.end());
            ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            readers_.emplace_back([this, fd, &stream] {
                std::uint8_t chunk[65536];
                for (;;) {
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) {
                        break;
                    }
                    stream.insert(stream.end(), chunk, chunk + n);
                    std::this_thread::sleep_for(readPause_);
                }
                ::close(fd);
            });
        }
    }

    std::string path_;
    int listener_ = -1;
    std::vector<Bytes> streams_;
    const std::chrono::microseconds readPause_;
    std::thread accepting_;
    std::vector<std::thread> readers_;
};

HANDLE open(const std::string& name) {
    return CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_SYSTEM, nullptr);
}

bool write(HANDLE handle, const Bytes& bytes) {
    DWORD written = 0;
    return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool cancel(HANDLE handle, DWORD pipe) {
    DWORD returned = 0;
    return DeviceIoControl(handle, IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0, &returned,
                           nullptr);
}

TEST(UsbscanCancel, ACancelOfTheDataPipesGoesToTheDeviceOnItsHandlesConnection) {
    struct Case {
        const char* what;
        DWORD pipe;
        bool sent;
    };
    const Case cases[] = {
        {"event pipe: the interrupt reads are every handle's", EVENT_PIPE, false},
        {"read pipe", READ_DATA_PIPE, true},
        {"write pipe", WRITE_DATA_PIPE, true},
        {"all pipes", ALL_PIPE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            Recorder device("cancel-recorder", 2);
            const HANDLE data = open("cancel-recorder");
            const HANDLE other = open("cancel-recorder");
            ASSERT_NE(data, INVALID_HANDLE_VALUE);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(write(data, {1, 2, 3}));
            EXPECT_TRUE(cancel(data, c.pipe));
            EXPECT_TRUE(write(data, {4}));
            EXPECT_TRUE(write(other, {5}));
            CloseHandle(data);
            CloseHandle(other);
            device.join();

            bool cut = false;
            std::vector<Message> expected{bulk({1, 2, 3})};
            if (c.sent) {
                expected.push_back(kCancel);
            }
            expected.push_back(bulk({4}));
            EXPECT_EQ(device.messages(0, cut), expected);
            EXPECT_FALSE(cut);
            EXPECT_EQ(device.messages(1, cut), std::vector<Message>{bulk({5})});
        }();
    }
}

TEST(UsbscanCancel, CancelsWhileAnotherThreadWritesComeWholeAndInTime) {
    // A device that reads slowly, so the writer holds the socket while
    // most cancels come: each must still reach the bus whole, between two
    // transfers, before the writer's next transfer after it.
    Recorder device("cancel-busy", 1, 200us);
    const HANDLE data = open("cancel-busy");
    ASSERT_NE(data, INVALID_HANDLE_VALUE);

    constexpr int kWrites = 120;
    const std::size_t sizes[] = {1, 700, 65536, 300000};
    std::atomic<int> done{0};
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            const Bytes bytes(sizes[i % 4], static_cast<std::uint8_t>(i));
            EXPECT_TRUE(write(data, bytes)) << i;
            done.store(i + 1);
        }
    });
    // For each cancel: writes done before it began and after it returned.
    std::vector<std::pair<int, int>> cancels;
    while (done.load() < kWrites) {
        const int before = done.load();
        // The read pipe: the writes go on, only the bus hears of it.
        EXPECT_TRUE(cancel(data, READ_DATA_PIPE));
        cancels.emplace_back(before, done.load());
        std::this_thread::sleep_for(3ms);
    }
    writer.join();
    EXPECT_TRUE(cancel(data, READ_DATA_PIPE));
    cancels.emplace_back(kWrites, kWrites);
    CloseHandle(data);
    device.join();

    bool cut = false;
    const std::vector<Message> messages = device.messages(0, cut);
    EXPECT_FALSE(cut);
    // Bulk messages are the writes, whole and in order; after how many
    // writes each Cancel came.
    int writes = 0;
    std::vector<int> cancelAfter;
    for (const Message& m : messages) {
        if (m.type == wire::MessageType::Cancel) {
            EXPECT_TRUE(m.payload.empty());
            cancelAfter.push_back(writes);
            continue;
        }
        ASSERT_EQ(m.type, wire::MessageType::Bulk);
        ASSERT_LT(writes, kWrites);
        EXPECT_EQ(m.payload, Bytes(sizes[writes % 4], static_cast<std::uint8_t>(writes)));
        ++writes;
    }
    EXPECT_EQ(writes, kWrites);
    ASSERT_GT(cancels.size(), 2u);
    EXPECT_LE(cancelAfter.size(), cancels.size());
    // A cancel made while write n+1 was under way comes after n or n+1
    // transfers at the latest.
    for (const auto& window : cancels) {
        // Plain names: clang 14 cannot capture structured bindings in a lambda.
        const int before = window.first;
        const int after = window.second;
        const bool heard = std::any_of(cancelAfter.begin(), cancelAfter.end(),
                                       [&](int at) { return at >= before && at <= after + 1; });
        EXPECT_TRUE(heard) << "cancel between writes " << before << " and " << after;
    }
}

TEST(UsbscanCancel, TheCameraSimulatorServesOnAfterACancel) {
    ASSERT_FALSE(qvsim::test::useTestSocketDirectory().empty());
    qvsim::CameraSimulator sim{qvsim::SimulatorOptions{}};
    const HANDLE data = CreateFileA(sim.portName().c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_SYSTEM, nullptr);
    ASSERT_NE(data, INVALID_HANDLE_VALUE);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(write(data, qvsim::test::requestFrame(0xCE)));
        Bytes answer(600);
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(data, answer.data(), 600, &read, nullptr));
        EXPECT_EQ(read, 1u);
        EXPECT_EQ(answer[0], 0x06);
        ASSERT_TRUE(ReadFile(data, answer.data(), 600, &read, nullptr));
        EXPECT_EQ(read, 10u);
        ASSERT_TRUE(write(data, {0x06}));
        EXPECT_TRUE(cancel(data, ALL_PIPE));
    }
    CloseHandle(data);
    EXPECT_EQ(sim.violations(), 0u) << ::testing::PrintToString(sim.violationLog());
}

}  // namespace
