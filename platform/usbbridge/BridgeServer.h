// The bridge's one thread: a poll loop over its listening socket, every
// connection, libusb's descriptors and a stop signal. Each connection gets
// the Descriptors message first, then passes its Bulk messages to the
// device in order; bulk-in data goes back to the caller whose transfer went
// out last, interrupts to everyone. Transfers go to the device in the order
// callers made them: before a transfer from another caller than the last
// writer, what the last writer sent is taken in first. A caller's Cancel
// gives up what is still in flight for it (see DevicePipes::cancel); every
// other caller is served on.
//
// The bridge leaves when nobody has been connected for `linger`, when its
// device goes away (every connection is then closed, which its callers see
// as the device gone), or on SIGTERM/SIGINT.
#pragma once

#include <libusb.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/usbbridge/ClaimedDevice.h"
#include "platform/usbbridge/ClientConnection.h"
#include "platform/usbbridge/DevicePipes.h"

namespace usbbridge {

class BridgeServer final : private DevicePipes::Sink, private ClientConnection::Requests {
public:
    enum class Ending { Idle, DeviceGone, Stopped, Failed };

    // listenFd: bound to socketPath and listening (taken over).
    BridgeServer(libusb_context* context, const ClaimedDevice& device, int listenFd,
                 std::string socketPath, std::chrono::milliseconds linger);
    ~BridgeServer() override;
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Serves until the bridge should end; the socket is gone and every
    // transfer handed back when it returns.
    Ending run();

    // The device has left the bus (from libusb's hotplug callback).
    void deviceLeft() { pipes_.markGone(); }

private:
    void bulkIn(int owner, const std::uint8_t* bytes, std::size_t size) override;
    void interrupt(const std::uint8_t* bytes, std::size_t size) override;

    void acceptConnections();
    void receiveFrom(ClientConnection& connection);
    void transfer(ClientConnection& from, std::vector<std::uint8_t> bytes) override;
    void cancel(ClientConnection& from) override;
    void close(std::size_t index);
    // Idle long enough: gives the socket up unless a process was just
    // connecting. True when the bridge may end.
    bool leave();
    void handleLibusbEvents(int timeoutMs);
    void shutDown();

    libusb_context* context_;
    int listenFd_;
    int signalFd_ = -1;
    const std::string socketPath_;
    const std::chrono::milliseconds linger_;
    const std::vector<std::uint8_t> descriptors_;
    DevicePipes pipes_;
    std::vector<std::unique_ptr<ClientConnection>> connections_;
    int nextId_ = 1;
    int lastWriter_ = 0;
    Clock::time_point idleSince_;
};

}  // namespace usbbridge
