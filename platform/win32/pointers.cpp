/*
 * Decides whether a byte range is writable by walking the text of the process's mapping table.
 * readMaps fetches the whole table, and IsBadWritePtr pushes a mark upwards from the start of the
 * range through adjoining writable mappings until it reaches the end. If the table cannot be
 * opened, the text is empty, the mark never moves and the answer is TRUE.
 */
#include "platform/win32/pointers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string readMaps() {
    std::string text;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR bytes) {
    // An empty range has nothing to write, so even a null pointer passes.
    if (bytes == 0) {
        return FALSE;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(pointer);
    // The sum wraps around when the range would run past the top of the address space.
    if (pointer == nullptr || start + bytes < start) {
        return TRUE;
    }
    const std::uintptr_t end = start + bytes;
    std::uintptr_t covered = start;  // everything below this is known writable
    // Lines are "low-high perms ...", sorted by address and never overlapping.
    const std::string maps = readMaps();
    size_t line = 0;
    while (line < maps.size() && covered < end) {
        char* rest = nullptr;
        const std::uintptr_t low = std::strtoull(maps.c_str() + line, &rest, 16);
        const std::uintptr_t high = std::strtoull(rest + 1, &rest, 16);
        const char* permissions = rest + 1;  // "rwxp"
        const bool writable = permissions[1] == 'w';
        // For 0x1800 to 0x3800 with writable mappings 1000-3000 and 3000-5000, covered goes to
        // 0x3000, then 0x5000, and the answer is FALSE. Mappings wholly below covered match
        // neither branch and are skipped.
        if (low <= covered && covered < high) {
            if (!writable) {
                return TRUE;
            }
            covered = high;
        } else if (low > covered) {
            return TRUE;  // a hole in the address space
        }
        const size_t next = maps.find('\n', line);
        line = next == std::string::npos ? maps.size() : next + 1;
    }
    return covered >= end ? FALSE : TRUE;
}
