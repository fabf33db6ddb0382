#define FUSE_USE_VERSION 31
#include "host/qvcam/mount/FuseBinding.h"

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "host/qvcam/ExitCodes.h"

namespace qvcam::mount {

namespace {

// Works only on a thread that is inside a libfuse callback: the context belongs to the request
// being served.
CameraFolder& folder() {
    return *static_cast<CameraFolder*>(fuse_get_context()->private_data);
}

// Cancellation is off while libfuse runs an operation, so waiting here is safe.
bool requestAbandoned() {
    struct fuse* fuse = fuse_get_context()->fuse;
    // The first test covers a reader that was signalled, the second a loop that is ending, when
    // this request need not have been interrupted itself.
    return fuse_interrupted() != 0 ||
           (fuse != nullptr && fuse_session_exited(fuse_get_session(fuse)));
}

void* init(struct fuse_conn_info*, struct fuse_config* config) {
    // A name keeps its picture for the life of the mount: the kernel may cache.
    config->entry_timeout = 1;
    config->attr_timeout = 1;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    // rm of an open file removes it at once (the open copy reads on through
    // its handle) rather than renaming it to a hidden name, which this
    // folder does not do. Operations on an open file come without a path
    // (a removed one has none); the file's handle tells what it is.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* st, struct fuse_file_info* info) {
    // A removed file that is still open comes without a path.
    if (path == nullptr) {
        return info != nullptr ? folder().getattr(info->fh, *st) : -ENOENT;
    }
    return folder().getattr(path, *st);
}

// The folders, by the handle opendir gives them: their paths.
constexpr const char* kFolders[] = {"/", "/thumbnails", "/bmp"};

int opendir(const char* path, struct fuse_file_info* info) {
    for (std::size_t i = 0; i < std::size(kFolders); ++i) {
        if (std::strcmp(path, kFolders[i]) == 0) {
            info->fh = i;
            return 0;
        }
    }
    struct stat st {};
    const int found = folder().getattr(path, st);
    return found != 0 ? found : -ENOTDIR;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
            struct fuse_file_info* info, enum fuse_readdir_flags) {
    if (path == nullptr && (info == nullptr || info->fh >= std::size(kFolders))) {
        return -EBADF;
    }
    std::vector<std::string> names;
    const int result = folder().readdir(path != nullptr ? path : kFolders[info->fh], names);
    if (result != 0) {
        return result;
    }
    for (const std::string& name : names) {
        if (fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    return 0;
}

int open(const char* path, struct fuse_file_info* info) {
    std::uint64_t handle = 0;
    bool direct = false;
    bool resized = false;
    const int result = folder().open(path, info->flags, handle, direct, resized);
    if (result == 0) {
        info->fh = handle;
        info->direct_io = direct ? 1 : 0;
        info->keep_cache = direct ? 0 : 1;
        if (resized) {
            // The size the kernel holds was the estimate: fstat after this
            // open asks again.
            fuse_invalidate_path(fuse_get_context()->fuse, path);
        }
    }
    return result;
}

int read(const char*, char* out, size_t size, off_t offset, struct fuse_file_info* info) {
    // Tested before the cast below, which would turn -1 into 2^64 - 1.
    if (offset < 0) {
        return -EINVAL;
    }
    const ssize_t result =
        folder().read(info->fh, out, size, static_cast<std::uint64_t>(offset), requestAbandoned);
    return static_cast<int>(result);
}

int release(const char*, struct fuse_file_info* info) {
    folder().release(info->fh);
    return 0;
}

int unlink(const char* path) {
    return folder().unlink(path);
}

struct fuse_operations operations() {
    struct fuse_operations ops {};
    ops.init = init;
    ops.getattr = getattr;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.open = open;
    ops.read = read;
    ops.release = release;
    ops.unlink = unlink;
    return ops;
}

// The argument vector libfuse keeps; freed with it.
struct Arguments {
    struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    ~Arguments() { fuse_opt_free_args(&args); }
    void add(const char* text) { fuse_opt_add_arg(&args, text); }
};

}  // namespace

FuseMount::FuseMount(CameraFolder& folder, const std::string& dir, bool allowDelete)
    : folder_(folder) {
    Arguments arguments;
    // Stands in for the program name, which libfuse skips when it parses options.
    arguments.add("qvcam");
    arguments.add("-o");
    // With "ro" the kernel refuses an unlink before it gets to the folder.
    arguments.add(allowDelete ? "fsname=qvcam,subtype=qvcam" : "ro,fsname=qvcam,subtype=qvcam");
    const struct fuse_operations ops = operations();
    fuse_ = fuse_new(&arguments.args, &ops, sizeof ops, &folder);
    if (fuse_ == nullptr) {
        throw failure("cannot set up the filesystem for " + dir);
    }
    if (fuse_mount(fuse_, dir.c_str()) != 0) {
        fuse_destroy(fuse_);
        throw failure("cannot mount the camera at " + dir +
                      " (is it an empty folder you may write, and is /dev/fuse there?)");
    }
    mounted_ = true;
    // libfuse installs its handlers only where none is set.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal inherited as ignored, as SIGHUP is under nohup, would otherwise stay ignored
        // and never end the loop.
        std::signal(number, SIG_DFL);
    }
    if (fuse_set_signal_handlers(fuse_get_session(fuse_)) != 0) {
        // The destructor does not run for a constructor that throws, so the mount and the handle
        // are released here.
        fuse_unmount(fuse_);
        fuse_destroy(fuse_);
        throw failure("cannot install the signal handlers of the mount");
    }
    handlers_ = true;
}

FuseMount::~FuseMount() {
    // Comes first so that waiting reads can give up before the mount goes. It only sets a flag, so
    // repeating it after serve() does no harm.
    folder_.shutdown();
    if (handlers_) {
        fuse_remove_signal_handlers(fuse_get_session(fuse_));
    }
    if (mounted_) {
        fuse_unmount(fuse_);
    }
    fuse_destroy(fuse_);
}

void FuseMount::serve() {
    fuse_loop_mt(fuse_, 0);
    folder_.shutdown();
}

}  // namespace qvcam::mount
