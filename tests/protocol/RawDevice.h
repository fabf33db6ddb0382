// A device on the USB still-image stand-in's socket bus that says whatever a
// test scripts, byte for byte: the hostile or broken cameras the simulator
// does not play. Every connection first gets the greeting (by default the
// descriptors of a bulk-out, a bulk-in and an interrupt-in endpoint); the
// first connection (the transport's data handle) then runs the script.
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
        // One interrupt-in transfer; false once the host is gone.
        bool sendInterrupt(const std::vector<std::uint8_t>& bytes);
        // Bytes as they stand, framed or not; false once the host is gone.
        bool sendRaw(const std::vector<std::uint8_t>& bytes);
        // Ends the connection as a device pulled out would.
        void hangUp();
        bool stopping() const { return stopping_.load(); }

    private:
        bool receiveExactly(void* buffer, std::size_t size);

        int fd_;
        const std::atomic<bool>& stopping_;
    };
    using Script = std::function<void(Connection&)>;

    explicit RawDevice(Script script, std::vector<std::uint8_t> greeting = standardGreeting());
    // A bus message: type byte, 32-bit little-endian length, payload.
    static std::vector<std::uint8_t> message(std::uint8_t type,
                                             const std::vector<std::uint8_t>& payload);
    // The descriptors message of a bulk-out, a bulk-in and an interrupt-in endpoint.
    static std::vector<std::uint8_t> standardGreeting();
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
    std::vector<std::uint8_t> greeting_;
    std::string name_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::thread server_;
    std::thread scriptThread_;
};
