// Fuzzes the USB still-image stand-in's socket backend with a hostile device:
// arbitrary bytes on the bus (descriptors included, when the first input
// byte says so), then a hang-up, while the host reads, waits for events and
// asks for the pipe configuration in sizes chosen by the input. No read may
// return more than asked, every failure must be one the stand-in documents,
// and once the device is gone the handle must stay dead.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbscan/SocketWire.h"
#include "platform/usbscan/usbscan.h"
#include "platform/win32/windows.h"

namespace {

namespace wire = usbscan::wire;

[[noreturn]] void fail(const char* what, unsigned long value) {
    std::fprintf(stderr, "fuzz_usbscan_bus: %s (%lu)\n", what, value);
    std::abort();
}

// The hostile device: a listening socket in a private socket directory and
// one thread that serves every input in turn (a thread per input would cost
// more than the input itself). For each connection it sends the bytes it was
// given, hangs up its side and drains what the host writes.
class Device {
public:
    Device() {
        char pattern[] = "/tmp/qvfuzzbus-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            fail("mkdtemp", 0);
        }
        dir_ = pattern;
        ::setenv("QV_USBSCAN_DIR", dir_.c_str(), 1);
        path_ = dir_ + "/fuzzdev";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            fail("listen", 0);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~Device() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    // Arms the device with the bytes of the next connection.
    void offer(std::vector<std::uint8_t> bytes) {
        {
            std::lock_guard lock(mutex_);
            bytes_ = std::move(bytes);
            armed_ = true;
        }
        changed_.notify_all();
    }
    // Waits until that connection is over (or none came).
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !armed_; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return armed_ || stopping_; });
            if (stopping_) {
                return;
            }
            lock.unlock();
            connection();
            lock.lock();
            armed_ = false;
            changed_.notify_all();
        }
    }
    void connection() {
        pollfd p{listener_, POLLIN, 0};
        const int peer =
            ::poll(&p, 1, 5000) == 1 ? ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (peer < 0) {
            return;
        }
        std::size_t sent = 0;
        while (sent < bytes_.size()) {
            const ssize_t n =
                ::send(peer, bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(peer, SHUT_WR);  // the device goes; what it sent stays readable
        char sink[256];
        while (::recv(peer, sink, sizeof sink, 0) > 0) {
        }
        ::close(peer);
    }

    std::string dir_;
    std::string path_;
    int listener_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> bytes_;  // the thread's own while armed
    bool armed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

Device& device() {
    static Device instance;
    return instance;
}

bool allowed(DWORD error) {
    return error == ERROR_SUCCESS || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_INVALID_HANDLE || error == ERROR_SEM_TIMEOUT ||
           error == ERROR_GEN_FAILURE;
}

void runOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const bool fuzzDescriptors = (data[0] & 1) != 0;
    // The calls' kinds and sizes come from the input's first bytes; a plain
    // generator keeps each input cheap.
    std::uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 16); ++i) {
        seed = (seed ^ data[i]) * 16777619u;
    }
    std::minstd_rand random(seed);
    std::vector<std::uint8_t> bytes;
    if (!fuzzDescriptors) {
        const auto descriptors = wire::encodeDescriptors({{0x01, 2, 64, 0}, {0x82, 2, 64, 0}});
        bytes.resize(wire::kHeaderSize);
        wire::encodeHeader(
            {wire::MessageType::Descriptors, static_cast<std::uint32_t>(descriptors.size())},
            bytes.data());
        bytes.insert(bytes.end(), descriptors.begin(), descriptors.end());
    }
    // Capped below what the socket holds, so the device never waits for a
    // host that is not reading.
    bytes.insert(bytes.end(), data + 1, data + std::min<std::size_t>(size, 100000));
    Device& peer = device();  // before the host looks for the socket directory
    peer.offer(std::move(bytes));

    const HANDLE handle = CreateFileA("\\\\.\\fuzzdev", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_GEN_FAILURE &&
            error != ERROR_SEM_TIMEOUT) {
            fail("open error", error);
        }
        peer.finish();
        return;
    }
    bool gone = false;
    // Reused: fresh pages for every input cost more than the input itself.
    static std::vector<std::uint8_t> buffer(70000);
    for (int op = 0; op < 4000; ++op) {
        const DWORD want = 1 + random() % 5000;
        DWORD got = 0;
        DWORD limit = want;  // the most the call may return
        DWORD error = ERROR_SUCCESS;
        switch (random() % 8) {
            case 0: {
                if (!DeviceIoControl(handle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer.data(),
                                     want, &got, nullptr)) {
                    error = GetLastError();
                }
                break;
            }
            case 1: {
                USBSCAN_PIPE_CONFIGURATION config;
                limit = sizeof config;
                if (!DeviceIoControl(handle, IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &config,
                                     sizeof config, &got, nullptr)) {
                    error = GetLastError();
                } else if (got != sizeof config || config.NumberOfPipes > MAX_NUM_PIPES) {
                    fail("pipe configuration", config.NumberOfPipes);
                }
                break;
            }
            default:
                if (!ReadFile(handle, buffer.data(), want, &got, nullptr)) {
                    error = GetLastError();
                }
                break;
        }
        if (got > limit) {
            fail("returned more than asked", got);
        }
        if (!allowed(error)) {
            fail("unexpected error", error);
        }
        if (gone && error != ERROR_INVALID_HANDLE) {
            fail("a removed device answered", error);
        }
        if (error == ERROR_INVALID_HANDLE) {
            break;
        }
        gone = gone || error == ERROR_DEVICE_NOT_CONNECTED;
    }
    CloseHandle(handle);
    peer.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runOne(data, size);
    return 0;
}
