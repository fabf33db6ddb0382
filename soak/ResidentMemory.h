// Resident memory of a process, as the kernel counts it.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace soak {

// KiB resident for this process; -1 when it cannot be read.
inline long residentKiB() {
    FILE* in = std::fopen("/proc/self/statm", "r");
    if (in == nullptr) {
        return -1;
    }
    long size = 0;
    long resident = -1;
    const int read = std::fscanf(in, "%ld %ld", &size, &resident);
    std::fclose(in);
    if (read != 2) {
        return -1;
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace soak
