/*
 * Waits until simulators or USB devices may have come or gone. The constructor sets up a folder
 * watch for the simulators if a bus folder is given, and either a second folder watch or a libudev
 * monitor for USB; one working source is enough. wait polls their descriptors together with the
 * signal descriptor, then drains the sources and reports that something changed, not what.
 * arrivalIdentity stands apart and lets a caller tell a file from a later one of the same name.
 */
#include "host/qvcam/os/CameraArrivals.h"

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/os/Interruption.h"
#include "platform/usbscan/SocketWire.h"

namespace qvcam {

namespace {

// What the bus folder's sockets do: made (bind), made ready (the simulator
// sets its mode once it listens), removed, renamed.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A folder watched for entries made and removed; watched again when the
// folder itself is removed and made anew.
class FolderWatch {
public:
    FolderWatch(std::string folder, bool makeIt)
        : folder_(std::move(folder)),
          makeIt_(makeIt),
          fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    int fd() const { return fd_.get(); }
    // Empty when the folder is watched; else why not.
    std::string watch() {
        if (fd_.get() < 0) {
            return std::string("inotify: ") + std::strerror(errno);
        }
        if (makeIt_) {
            // The new watch made in drain comes through here too, so a bus folder that was removed
            // is prepared again before it is watched.
            if (const int failure = usbscan::wire::prepareSocketDirectory(folder_); failure != 0) {
                return folder_ + ": " + std::strerror(failure);
            }
        }
        if (::inotify_add_watch(fd_.get(), folder_.c_str(), kFolderEvents) < 0) {
            return folder_ + ": " + std::strerror(errno);
        }
        watched_ = true;
        return {};
    }
    bool watched() const { return watched_; }

    // Reads what came; true when any entry changed.
    bool drain() {
        bool changed = false;
        // Aligned for the event headers read from it, and large enough for several events: one
        // with a name of 255 bytes takes 16 + 256.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Set for the kernel's queue overflow event too, so lost events still lead to a
                // look.
                changed = true;
                if ((event->mask & IN_IGNORED) != 0) {
                    watched_ = false;  // the folder went; watched again below
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        // Tried on each drain while the folder is not watched, also when its first watch failed in
        // the constructor. A failure here is dropped, and the next drain tries again.
        if (!watched_) {
            watch();
        }
        return changed;
    }

private:
    std::string folder_;
    bool makeIt_;
    FileDescriptor fd_;
    bool watched_ = false;
};

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// USB devices added and removed. The device manager's events come once it
// has set a new device up (its node may be opened); where none runs, the
// kernel's own events are the only ones there are.
class UsbWatch {
public:
    UsbWatch() : udev_(udev_new()) {}

    std::string watch() {
        if (!udev_) {
            return "USB: libudev cannot be used";
        }
        // The control socket is there when the device manager runs; without the manager, a monitor
        // on the udev source would stay silent.
        const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
        monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), source));
        if (!monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", "usb_device") <
                0 ||
            udev_monitor_enable_receiving(monitor_.get()) < 0) {
            monitor_.reset();
            return std::string("USB device events (") + source + "): " + std::strerror(errno);
        }
        return {};
    }
    int fd() const { return monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1; }

    bool drain() {
        bool changed = false;
        while (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor_.get())}) {
            const char* action = udev_device_get_action(device.get());
            // Passes over the change event of a device that stays. A missing action counts as a
            // change, since a needless look costs little.
            changed = changed || action == nullptr || std::strcmp(action, "change") != 0;
        }
        return changed;
    }

private:
    // Declared before monitor_ so that it is released after it.
    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
};

}  // namespace

std::string arrivalIdentity(const std::string& path) {
    // lstat describes the entry itself, so a link is identified and not its target. Inode numbers
    // can be used again after a removal, which is why the time is part of the result.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {};
    }
    // The modification time, not the change time: a simulator sets its
    // socket's mode once it listens, which changes the latter.
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "@" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// bus is null when no bus folder was given; of usbFolder and usb, one is set and the other null.
struct CameraArrivals::Sources {
    std::unique_ptr<FolderWatch> bus;
    std::unique_ptr<FolderWatch> usbFolder;
    std::unique_ptr<UsbWatch> usb;
    std::string unwatched;
};

CameraArrivals::CameraArrivals(const std::string& busFolder, const std::string& usbFolder)
    : sources_(std::make_unique<Sources>()) {
    std::vector<std::string> why;
    int watching = 0;
    if (!busFolder.empty()) {
        sources_->bus = std::make_unique<FolderWatch>(busFolder, true);
        if (const std::string problem = sources_->bus->watch(); !problem.empty()) {
            why.push_back("simulators: " + problem);
        } else {
            ++watching;
        }
    }
    std::string problem;
    if (usbFolder.empty()) {
        sources_->usb = std::make_unique<UsbWatch>();
        problem = sources_->usb->watch();
    } else {
        sources_->usbFolder = std::make_unique<FolderWatch>(usbFolder, false);
        problem = sources_->usbFolder->watch();
    }
    if (!problem.empty()) {
        why.push_back("USB cameras: " + problem);
    } else {
        ++watching;
    }
    for (const std::string& line : why) {
        sources_->unwatched += (sources_->unwatched.empty() ? "" : "; ") + line;
    }
    if (watching == 0) {
        throw failure("cannot watch for cameras (" + sources_->unwatched + ")");
    }
}

CameraArrivals::~CameraArrivals() = default;

const std::string& CameraArrivals::unwatched() const {
    return sources_->unwatched;
}

bool CameraArrivals::wait(std::chrono::milliseconds timeout) {
    FolderWatch* folders[] = {sources_->bus.get(), sources_->usbFolder.get()};
    // Fixed before the loop, so that wakeups without a change do not lengthen the wait: with 5000
    // ms and 1200 gone, the next poll gets 3800. A negative timeout leaves it unused.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        interruption::check();
        std::vector<pollfd> fds;
        for (FolderWatch* folder : folders) {
            if (folder != nullptr && folder->fd() >= 0) {
                fds.push_back({folder->fd(), POLLIN, 0});
            }
        }
        if (sources_->usb && sources_->usb->fd() >= 0) {
            fds.push_back({sources_->usb->fd(), POLLIN, 0});
        }
        // Ends the poll at once when a signal arrives after the check above but before poll
        // starts; the check after poll then throws.
        if (interruption::signalledFd() >= 0) {
            fds.push_back({interruption::signalledFd(), POLLIN, 0});
        }
        int wait = -1;
        if (timeout.count() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Held at 0 or above, because poll takes a negative time as no limit.
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = ::poll(fds.data(), fds.size(), wait);
        interruption::check();
        // SA_RESTART does not restart poll, so EINTR is possible here and is followed by another
        // round.
        if (ready < 0 && errno != EINTR) {
            throw failure(std::string("cannot wait for cameras: ") + std::strerror(errno));
        }
        bool changed = false;
        for (FolderWatch* folder : folders) {
            if (folder != nullptr) {
                // drain stands first so that it runs even when changed is already true; events
                // left queued would wake the next wait.
                changed = folder->drain() || changed;
            }
        }
        if (sources_->usb && sources_->usb->fd() >= 0) {
            changed = sources_->usb->drain() || changed;
        }
        if (changed) {
            return true;
        }
        // Looked at after the draining, so a change that came just as the time ran out still
        // counts.
        if (ready == 0) {
            return false;
        }
    }
}

}  // namespace qvcam
