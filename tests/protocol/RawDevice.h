// A device on the USB still-image stand-in's socket bus that says whatever a
// test scripts, byte for byte: the hostile or broken cameras the simulator
// does not play. The first connection (the transport's data handle) runs the
// script; later ones (the event handle) only get the descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class RawDevice {
public:
    class Connection {
    public:
        explicit Connection(int fd, const std::atomic<bool>& stopping)
            : fd_(fd), stopping_(stopping) {}
        // The next bulk-out message from the host; nullopt when the host is
        // gone, the device is stopping, or nothing came within 5 s.
        std::optional<std::vector<std::uint8_t>> receiveBulk();
        // One bulk-in transfer; false once the host is gone.
        bool sendBulk(const std::vector<std::uint8_t>& bytes);
        bool stopping() const { return stopping_.load(); }

    private:
        bool receiveExactly(void* buffer, std::size_t size);

        int fd_;
        const std::atomic<bool>& stopping_;
    };
    using Script = std::function<void(Connection&)>;

    explicit RawDevice(Script script);
    // Stops the script (its sends and receives fail) and waits for it; what
    // it recorded may be read after this.
    void stop();
    // Stops, closes everything.
    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;

    std::string portName() const { return "\\\\.\\" + name_; }

private:
    void serve();

    Script script_;
    std::string name_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::thread server_;
    std::thread scriptThread_;
};
