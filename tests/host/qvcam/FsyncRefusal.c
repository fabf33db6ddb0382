/* Preloaded into qvcam: fsync and fdatasync of folders (QV_REFUSE_FSYNC=folder)
 * or of other files (=file) fail with EIO, as on a disk that cannot flush. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int refused(int fd) {
    const char* what = getenv("QV_REFUSE_FSYNC");
    struct stat info;
    if (what == NULL || fstat(fd, &info) != 0) {
        return 0;
    }
    return strcmp(what, S_ISDIR(info.st_mode) ? "folder" : "file") == 0;
}

int fsync(int fd) {
    if (refused(fd)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int fdatasync(int fd) {
    if (refused(fd)) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return real(fd);
}
