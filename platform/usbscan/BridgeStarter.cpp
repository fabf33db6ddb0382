#include "platform/usbscan/BridgeStarter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbscan/BridgeLaunch.h"
#include "platform/usbscan/ErrnoTrace.h"
#include "platform/win32/errors.h"

extern char** environ;

namespace usbscan {
namespace {

using Clock = std::chrono::steady_clock;
using bridge::Status;

// A bridge claims its device and listens within this time, or is given up.
constexpr std::chrono::milliseconds kStartTimeout{10000};
// Another bridge is starting (or leaving) for the same device: look again after this.
constexpr std::chrono::milliseconds kRetryPause{20};
constexpr std::chrono::milliseconds kLongestPause{250};

// Where the bridge program lies: beside the library this code is in.
std::string bridgeProgram() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&connectThroughBridge), &info) == 0 ||
        info.dli_fname == nullptr) {
        return bridge::kProgramName;
    }
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + bridge::kProgramName;
}

int raiseAbove(int fd, int floor) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
}

// Starts a bridge for bus/address and waits for its status byte (nullopt
// when none came in time). The bridge runs in a session of its own, as no
// process's child: it outlives the program that started it.
std::optional<Status> startBridge(std::uint8_t bus, std::uint8_t address,
                                  std::chrono::milliseconds bound) {
    const std::string program = bridgeProgram();
    const std::string busText = std::to_string(bus);
    const std::string addressText = std::to_string(address);
    const std::string statusText = std::to_string(bridge::kStatusDescriptor);
    std::vector<char*> argv = {
        const_cast<char*>(program.c_str()),     const_cast<char*>("--status-fd"),
        const_cast<char*>(statusText.c_str()),  const_cast<char*>(busText.c_str()),
        const_cast<char*>(addressText.c_str()), nullptr};
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        static_cast<void>(fromErrno("pipe2 for the bridge's status", errno, ERROR_GEN_FAILURE));
        return Status::Failed;
    }
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Moved above the standard and status descriptors before the child
    // rearranges them, so no dup2 can overwrite another.
    const int statusWrite = raiseAbove(status[1], 10);
    const int nullFd = nothing >= 0 ? raiseAbove(nothing, 10) : -1;
    ::close(status[1]);
    if (nothing >= 0) {
        ::close(nothing);
    }
    if (statusWrite < 0 || nullFd < 0) {
        ::close(status[0]);
        if (statusWrite >= 0) {
            ::close(statusWrite);
        }
        if (nullFd >= 0) {
            ::close(nullFd);
        }
        return Status::Failed;
    }

    // Only async-signal-safe calls between fork and exec: the caller may
    // have other threads.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() != 0) {
            ::_exit(0);
        }
        ::setsid();
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(nullFd, STDOUT_FILENO);
        ::dup2(nullFd, STDERR_FILENO);
        ::dup2(statusWrite, bridge::kStatusDescriptor);
        ::close_range(bridge::kStatusDescriptor + 1, ~0U, 0);
        ::execve(program.c_str(), argv.data(), environ);
        const auto failed = static_cast<std::uint8_t>(Status::Failed);
        [[maybe_unused]] const ssize_t n = ::write(bridge::kStatusDescriptor, &failed, 1);
        ::_exit(127);
    }
    const int forkError = errno;  // before the closes below
    ::close(statusWrite);
    ::close(nullFd);
    if (child < 0) {
        static_cast<void>(fromErrno("fork of the bridge", forkError, ERROR_GEN_FAILURE));
        ::close(status[0]);
        return Status::Failed;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    std::optional<Status> result = Status::Failed;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wait{status[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        std::uint8_t byte = 0;
        if (ready == 0) {
            result = std::nullopt;
        } else if (ready == 1 && ::read(status[0], &byte, 1) == 1 &&
                   byte <= static_cast<int>(Status::Usage)) {
            result = static_cast<Status>(byte);
        }
        break;  // a byte, the end of the pipe (the bridge died), or the time is up
    }
    ::close(status[0]);
    return result;
}

DWORD errorFor(Status status) {
    switch (status) {
        case Status::NoDevice:
            return ERROR_FILE_NOT_FOUND;
        case Status::AccessDenied:
        case Status::InUse:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace

std::unique_ptr<SocketBackend> connectThroughBridge(std::uint8_t bus, std::uint8_t address,
                                                    DWORD& error) {
    const std::string name = bridge::socketName(bus, address);
    const auto deadline = Clock::now() + kStartTimeout;
    auto pause = kRetryPause;
    for (;;) {
        auto backend = SocketBackend::connect(name, error);
        // Anything but "nobody serves it" (an unsafe directory, a peer that
        // is not ours) is final.
        if (backend != nullptr || error != ERROR_FILE_NOT_FOUND) {
            return backend;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error = ERROR_SEM_TIMEOUT;
            return nullptr;
        }
        const auto status = startBridge(bus, address, left);
        if (!status) {
            error = ERROR_SEM_TIMEOUT;
            return nullptr;
        }
        if (*status == Status::AlreadyServed) {
            // Its bridge is starting, or leaving just now.
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kLongestPause);
        } else if (*status != Status::Ready) {
            error = errorFor(*status);
            return nullptr;
        }
    }
}

}  // namespace usbscan
