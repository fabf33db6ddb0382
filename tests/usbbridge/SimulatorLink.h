// The emulated device's firmware line to the camera simulator: one
// connection on the socket bus, as a host would have. What the host sends
// to the device goes out as Bulk messages; the simulator's Bulk and
// Interrupt messages come back on a thread of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usbemu {

class SimulatorLink {
public:
    class Receiver {
    public:
        virtual ~Receiver() = default;
        virtual void bulk(std::vector<std::uint8_t> transfer) = 0;
        virtual void interrupt(std::vector<std::uint8_t> data) = 0;
        // The simulator closed the connection.
        virtual void lost() = 0;
    };

    // Connects to the simulator serving portName ("\\.\" optional) and
    // takes its Descriptors message. Throws std::runtime_error.
    SimulatorLink(const std::string& portName, Receiver& receiver);
    ~SimulatorLink();
    SimulatorLink(const SimulatorLink&) = delete;
    SimulatorLink& operator=(const SimulatorLink&) = delete;

    // One bulk-out transfer; false when the connection is gone.
    bool send(const std::uint8_t* bytes, std::size_t size);

private:
    void receiveLoop();

    int fd_;
    Receiver& receiver_;
    std::mutex sendMutex_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace usbemu
