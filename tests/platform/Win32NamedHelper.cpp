// Second process for the named-object tests.
//   hold-mutex NAME       takes the mutex, says "locked", then waits to be killed
//   fill-mapping NAME N   creates a 4096-byte mapping, fills it with byte N,
//                         says "filled", then waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/windows.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string command = argv[1];
    if (command == "hold-mutex") {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[2]);
        if (mutex == nullptr || WaitForSingleObject(mutex, INFINITE) == WAIT_FAILED) {
            return 1;
        }
        std::printf("locked\n");
    } else if (command == "fill-mapping" && argc == 4) {
        HANDLE mapping =
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, argv[2]);
        void* view = mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
        if (view == nullptr) {
            return 1;
        }
        std::memset(view, std::atoi(argv[3]), 4096);
        std::printf("filled\n");
    } else {
        return 2;
    }
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
