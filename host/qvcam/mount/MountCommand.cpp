/*
 * Starts and ends the mount and defines the options of both commands. runMount chooses the camera
 * and checks the folder in the calling process, so those failures are thrown before any fork. In
 * the foreground it then runs serve directly; otherwise a forked child runs serve and reports
 * through a pipe, "+" for ready or "-" and the problem, while the parent reads until the pipe
 * closes. serve builds camera, folder and mount in that order, so they are destroyed in reverse.
 * runUnmount runs fusermount3 in a child and judges it by its exit code.
 */
#include "host/qvcam/mount/MountCommand.h"

#include <CLI/CLI.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "host/qvcam/ExitCodes.h"
#include "host/qvcam/camera/CameraChoice.h"
#include "host/qvcam/camera/CameraConnection.h"
#include "host/qvcam/camera/EmbeddedCamera.h"
#include "host/qvcam/mount/CameraFolder.h"
#include "host/qvcam/mount/CameraWorker.h"
#include "host/qvcam/mount/FuseBinding.h"

namespace qvcam::mount {

namespace {

// Owns one descriptor, with -1 for none. It cannot be copied, since two owners would close the
// same number twice and the second close could hit a descriptor opened in between.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// Goes on after a partial write or an interrupted one. Other errors end it silently, so the reader
// may get a shortened text or none.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Signals stay blocked while the camera's threads start, so that they never
// take one meant for the filesystem loop.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t signals;
        sigemptyset(&signals);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&signals, number);
        }
        // The mask belongs to the calling thread, and new threads inherit it: those started while
        // it is held keep the signals blocked even after release.
        pthread_sigmask(SIG_BLOCK, &signals, &before_);
    }
    ~SignalsHeld() { release(); }
    void release() {
        // Called early by serve and again by the destructor; the flag lets the mask be restored
        // only once.
        if (held_) {
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
            held_ = false;
        }
    }

private:
    sigset_t before_{};
    bool held_ = true;
};

// Refused as fusermount3 refuses by default: a mount would hide the
// folder's files, or stack on a mount already there.
std::string deadMountLine(const std::string& dir) {
    return "cannot mount at " + dir +
           ": a mount there ended without being unmounted (Transport endpoint is not "
           "connected); unmount it first: fusermount3 -u " +
           dir;
}

// Refused as fusermount3 refuses by default: a mount would hide the
// folder's files, or stack on a mount already there.
void checkFolder(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOTCONN) {
            throw failure(deadMountLine(dir));
        }
        throw failure("cannot mount at " + dir + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw failure("cannot mount at " + dir + ": not a folder");
    }
    struct stat parent {};
    // A folder on another device than its parent is a mount point. The root is its own parent, so
    // there the device is the same and the equal inode tells.
    const bool mountPoint = ::stat((dir + "/..").c_str(), &parent) == 0 &&
                            (parent.st_dev != st.st_dev || parent.st_ino == st.st_ino);
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    errno = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
    bool empty = true;
    while (folder) {
        const struct dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        // Even an empty folder lists these two names, so they do not count as content.
        empty = empty && (name == "." || name == "..");
    }
    // A dead mount's root may still be known to the kernel for a moment;
    // its listing is not.
    if (errno == ENOTCONN) {
        throw failure(deadMountLine(dir));
    }
    if (!folder) {
        throw failure("cannot mount at " + dir + ": " + std::strerror(errno));
    }
    // Told only after the listing, so that a dead mount gets the line that says how to unmount it.
    if (mountPoint) {
        throw failure("cannot mount at " + dir + ": something is mounted there already");
    }
    if (!empty) {
        throw failure("cannot mount at " + dir +
                      ": the folder is not empty (a mount would hide its files)");
    }
}

// Blocks of this size and larger are mapped on their own and given back
// when freed: the cache's files come and go without leaving the heap grown
// (glibc would otherwise raise the bound as big blocks are freed).
constexpr int kMappedBlock = 256 * 1024;

// Serves the folder; ready is told once, when it is mounted (with "" on
// success) or as soon as it cannot be (with the failure's line), before the
// camera thread is waited for.
int serve(const Options& options, const CameraChoice& choice,
          const std::function<void(const std::string&)>& ready) {
    ::mallopt(M_MMAP_THRESHOLD, kMappedBlock);
    // Must come before the camera objects, whose threads take over the mask in force when they
    // start.
    SignalsHeld held;
    bool told = false;
    // Passes on the first report only. A failure already told in the inner handler reaches an
    // outer one too, and its second call does nothing.
    const auto tell = [&](const std::string& problem) {
        if (!told) {
            told = true;
            ready(problem);
        }
    };
    // Declared before the try block, so the embedded camera outlives the worker that uses its
    // port.
    std::unique_ptr<EmbeddedCamera> embedded;
    std::string port;
    try {
        if (choice.simulator) {
            embedded = std::make_unique<EmbeddedCamera>();
            port = embedded->portName();
        } else {
            port = devicePortName(choice.port);
        }
        CameraWorker camera(port);
        try {
            camera.waitListed();
        } catch (const std::exception& error) {
            // Told here because the outer handlers run only after unwinding has destroyed camera.
            tell(error.what());
            throw;
        }
        FolderOptions folderOptions;
        folderOptions.allowDelete = options.allowDelete;
        // Widened before the shift: the default of 256 MiB gives 268435456 bytes, and the largest
        // choice, 65536 MiB, gives 2^36, which 32 bits could not hold.
        folderOptions.cacheBytes = std::uint64_t{options.cacheMib} << 20;
        CameraFolder folder(camera, folderOptions);
        FuseMount mount(folder, options.mountDir, options.allowDelete);
        // The mount's constructor has installed libfuse's handlers by now, so a signal that
        // arrived while blocked is delivered to them and ends the loop instead of killing the
        // process with the folder mounted.
        held.release();
        folder.prepare();
        tell("");
        mount.serve();
        return kExitOk;
    } catch (const ToolError& error) {
        tell(error.what());
        return error.code();
    } catch (const std::exception& error) {
        tell(error.what());
        return kExitFailure;
    }
}

}  // namespace

int runMount(const Options& options) {
    const CameraChoice choice = chooseCamera(options);
    checkFolder(options.mountDir);
    announceCamera(choice, options.quiet);
    if (options.foreground) {
        return serve(options, choice, [&](const std::string& problem) {
            if (problem.empty()) {
                std::printf("%s: the camera's pictures; qvcam unmount %s ends it\n",
                            options.mountDir.c_str(), options.mountDir.c_str());
                std::fflush(stdout);
            } else {
                std::fprintf(stderr, "qvcam: %s\n", problem.c_str());
            }
        });
    }
    int pipeFds[2];
    // Close-on-exec keeps the write end out of programs run by the child; a copy left open there
    // would keep the parent reading.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw failure(std::string("cannot start the mount process: ") + std::strerror(errno));
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw failure(std::string("cannot start the mount process: ") + std::strerror(errno));
    }
    if (child == 0) {
        readEnd.reset();
        ::setsid();
        const int code = serve(options, choice, [&](const std::string& problem) {
            // A problem "no camera" travels as "-no camera", and the parent cuts off the first
            // character.
            writeAll(writeEnd.get(), problem.empty() ? "+" : "-" + problem);
            // The parent reads to the end of the pipe, not just to the "+", so it goes on only
            // after this close.
            writeEnd.reset();
            // The mount process keeps no terminal and no pipe of its caller.
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::close(null);
            }
        });
        // Through exit: the platform's named objects go with its static state.
        std::exit(code);
    }
    // The parent's own copy must go before the loop below, or read would never report the end of
    // the pipe.
    writeEnd.reset();
    std::string answer;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer == "+") {
        std::printf("%s: the camera's pictures, served by process %d; qvcam unmount %s ends it\n",
                    options.mountDir.c_str(), static_cast<int>(child), options.mountDir.c_str());
        std::fflush(stdout);
        return kExitOk;
    }
    int status = 0;
    // The child is ending in this branch; waiting for it means that its cleanup is over before the
    // failure is shown.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An empty answer means the child died before it reported anything, so a general line stands
    // in.
    throw failure(answer.size() > 1 ? answer.substr(1)
                                    : "the mount process ended before the folder was ready");
}

int runUnmount(const Options& options) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw failure(std::string("cannot run fusermount3: ") + std::strerror(errno));
    }
    // The "--" ends fusermount3's options, so a folder whose name starts with a dash is still
    // taken as a folder.
    if (child == 0) {
        ::execlp("fusermount3", "fusermount3", "-u", "--", options.mountDir.c_str(),
                 static_cast<char*>(nullptr));
        // Reached only when execlp fails. The child then leaves through _exit, which skips the
        // exit handlers and buffers inherited from the parent, and its code 127 makes the parent
        // throw.
        std::fprintf(stderr, "qvcam: cannot run fusermount3: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw failure("cannot unmount " + options.mountDir);
    }
    return kExitOk;
}

// The options are bound by reference and filled in when the command line is parsed, so the Options
// object must live at least until then.
void defineMount(CLI::App& mount, Options& options) {
    mount.description("the camera's pictures as a folder every program can read, until unmounted");
    mount.add_option("DIR", options.mountDir, "an empty folder to mount at")->required();
    mount.add_flag("--foreground", options.foreground, "serve the folder from this process");
    mount.add_flag("--allow-delete", options.allowDelete,
                   "rm of a picture file deletes the picture on the camera");
    mount
        .add_option("--cache-mib", options.cacheMib,
                    "MiB of finished files kept in memory (least recently used go first)")
        ->default_val(256)
        ->check(CLI::Range(1u, 65536u));
}

void defineUnmount(CLI::App& unmount, Options& options) {
    unmount.description("ends a mount made by qvcam mount");
    unmount.add_option("DIR", options.mountDir, "the mounted folder")->required();
}

}  // namespace qvcam::mount
