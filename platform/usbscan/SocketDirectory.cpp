// Where the bus's sockets live, and the checks that keep that directory ours.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/usbscan/SocketWire.h"

namespace usbscan::wire {

std::string socketDirectory() {
    // A variable set to an empty string counts as unset and falls through to the next choice.
    if (const char* dir = std::getenv("QV_USBSCAN_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/qvusbscan";
    }
    return "/tmp/qvusbscan-" + std::to_string(::getuid());
}

int prepareSocketDirectory(const std::string& dir) {
    // EEXIST is not a failure here, but mkdir leaves an existing entry's owner and mode untouched,
    // so the checks below still decide.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno;
    }
    struct stat info {};
    // lstat examines a symlink itself, so a link to a directory fails S_ISDIR.
    if (::lstat(dir.c_str(), &info) != 0) {
        return errno;
    }
    // Mode 0755 passes, 0775 does not.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return EACCES;
    }
    return 0;
}

}  // namespace usbscan::wire
