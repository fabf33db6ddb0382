// Second process for the named-object tests.
//   hold-mutex NAME       takes the mutex, says "locked", then waits to be killed
//   fill-mapping NAME N   creates a 4096-byte mapping, fills it with byte N,
//                         says "filled", then waits to be killed
//   queue-mutex NAME MAPPING N
//                         says "waiting", waits for the mutex, then appends
//                         byte N to the list in the mapping (byte 0 counts
//                         it), releases the mutex and ends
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
    } else if (command == "queue-mutex" && argc == 5) {
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
        HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, argv[3]);
        auto* list = static_cast<unsigned char*>(
            mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        if (mutex == nullptr || list == nullptr) {
            return 1;
        }
        std::printf("waiting\n");
        std::fflush(stdout);
        if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
            return 1;
        }
        list[1 + list[0]] = static_cast<unsigned char>(std::atoi(argv[4]));
        ++list[0];
        return ReleaseMutex(mutex) ? 0 : 1;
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
