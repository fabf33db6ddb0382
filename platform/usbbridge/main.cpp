// qvusbbridge: serves one USB camera to every process of its user.
//   qvusbbridge [--status-fd N] BUS ADDRESS
// Claims the device at BUS/ADDRESS (decimal) and serves it on the socket
// bus as "usb-BBB-DDD" until nobody has used it for a second, the device
// goes away, or SIGTERM. The USB still-image stand-in starts it on the
// first open of "\\.\usb-BBB-DDD"; no one needs to start it by hand.
//
// With --status-fd, one status byte (BridgeLaunch.h) is written to N once
// the bridge listens or has failed. The exit code is that status when the
// bridge could not start, 0 after serving, and NoDevice (1) after its
// device went away.
#include <libusb.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/trace/Trace.h"
#include "platform/usbbridge/BridgeLock.h"
#include "platform/usbbridge/BridgeServer.h"
#include "platform/usbbridge/ClaimedDevice.h"
#include "platform/usbbridge/SocketListener.h"
#include "platform/usbscan/BridgeLaunch.h"
#include "platform/usbscan/SocketWire.h"

namespace {

using usbbridge::BridgeLock;
using usbbridge::BridgeServer;
using usbscan::bridge::Status;

// After its last connection closes, a bridge waits this long for the next
// one, so that programs run one after another keep it.
constexpr std::chrono::milliseconds kLinger{1000};

std::optional<unsigned> number(const char* text, unsigned limit) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > limit) {
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// Tells the starter how the start went; only once.
class StatusReport {
public:
    explicit StatusReport(int fd) : fd_(fd) {}
    ~StatusReport() { send(Status::Failed); }
    StatusReport(const StatusReport&) = delete;
    StatusReport& operator=(const StatusReport&) = delete;

    // Returns the status as an exit code. Only the first call sends.
    int send(Status status) {
        if (fd_ >= 0) {
            const auto byte = static_cast<std::uint8_t>(status);
            while (::write(fd_, &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(fd_);
            fd_ = -1;
        }
        return static_cast<int>(status);
    }

private:
    int fd_;
};

// The status goes to the starter once serve() has let go of everything
// (lock file included), so a failed start leaves nothing behind.
int fail(Status status, const std::string& message) {
    std::fprintf(stderr, "qvusbbridge: %s\n", message.c_str());
    return static_cast<int>(status);
}

class LibusbContext {
public:
    LibusbContext() {
        if (libusb_init(&context_) != 0) {
            context_ = nullptr;
        }
    }
    ~LibusbContext() {
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;
    libusb_context* get() const { return context_; }

private:
    libusb_context* context_ = nullptr;
};

int LIBUSB_CALL deviceLeft(libusb_context*, libusb_device* device, libusb_hotplug_event,
                           void* user) {
    auto* server = static_cast<std::pair<libusb_device*, BridgeServer*>*>(user);
    if (device == server->first) {
        server->second->deviceLeft();
    }
    return 0;
}

int serve(StatusReport& report, std::uint8_t bus, std::uint8_t address) {
    TRACE_SCOPE("qvusbbridge", "serve");
    const std::string name = usbscan::bridge::socketName(bus, address);
    const std::string dir = usbscan::wire::socketDirectory();
    if (const int failure = usbscan::wire::prepareSocketDirectory(dir); failure != 0) {
        return fail(Status::Failed,
                    "unsafe or unusable socket directory " + dir + ": " + std::strerror(failure));
    }
    BridgeLock::Outcome outcome{};
    pid_t holder = 0;
    const auto lock =
        BridgeLock::take(dir + "/" + usbscan::bridge::lockName(bus, address), outcome, holder);
    if (outcome == BridgeLock::Outcome::HeldByOther) {
        return fail(Status::AlreadyServed,
                    name + " is already served by process " + std::to_string(holder));
    }
    if (lock == nullptr) {
        return fail(Status::Failed, "cannot lock " + name + ": " + std::strerror(errno));
    }
    const LibusbContext context;
    if (context.get() == nullptr) {
        // No USB support here: there is no such device either.
        return fail(Status::NoDevice, "libusb cannot start: no USB devices");
    }
    Status status{};
    const auto device = usbbridge::ClaimedDevice::open(context.get(), bus, address, status);
    if (device == nullptr) {
        const char* why = status == Status::NoDevice       ? "no such device"
                          : status == Status::AccessDenied ? "access denied"
                          : status == Status::InUse        ? "claimed by another program"
                          : status == Status::Unsuitable
                              ? "no interface with a bulk-in and a bulk-out endpoint"
                              : "cannot open the device";
        return fail(status, name + ": " + why);
    }
    const std::string path = dir + "/" + name;
    const int listenFd = usbbridge::listenOn(path);
    if (listenFd < 0) {
        return fail(Status::Failed, "cannot listen on " + path + ": " + std::strerror(errno));
    }
    BridgeServer server(context.get(), *device, listenFd, path, kLinger);
    std::pair<libusb_device*, BridgeServer*> watched{device->device(), &server};
    libusb_hotplug_callback_handle hotplug = 0;
    const bool watching =
        libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 &&
        libusb_hotplug_register_callback(context.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                         LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         deviceLeft, &watched, &hotplug) == LIBUSB_SUCCESS;
    report.send(Status::Ready);
    const BridgeServer::Ending ending = server.run();
    if (watching) {
        libusb_hotplug_deregister_callback(context.get(), hotplug);
    }
    return ending == BridgeServer::Ending::DeviceGone ? static_cast<int>(Status::NoDevice)
           : ending == BridgeServer::Ending::Failed   ? static_cast<int>(Status::Failed)
                                                      : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int statusFd = -1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--status-fd") == 0) {
        const auto fd = number(argv[2], 1024);
        statusFd = fd ? static_cast<int>(*fd) : -1;
        first = fd ? 3 : argc;
    }
    StatusReport report(statusFd);
    const auto bus = argc - first == 2 ? number(argv[first], 255) : std::nullopt;
    const auto address = argc - first == 2 ? number(argv[first + 1], 255) : std::nullopt;
    if (!bus || !address) {
        std::fprintf(stderr, "usage: qvusbbridge [--status-fd N] BUS ADDRESS\n");
        return report.send(Status::Usage);
    }
    // Stop signals are read by the serving loop; a caller that went away
    // shows up as a failed send, not as SIGPIPE.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int code =
        serve(report, static_cast<std::uint8_t>(*bus), static_cast<std::uint8_t>(*address));
    report.send(static_cast<Status>(code));  // when it could not start
    return code;
}
