// The program outside the driver that keeps the camera's connect event from
// starting an application: it creates the suppression mutex, says "created",
// holds it for MILLISECONDS (or until killed), then closes it and exits.
//   ConnectSuppressor MILLISECONDS
#include <cstdio>
#include <cstdlib>

#include "camera/CapabilityTable.h"
#include "platform/win32/windows.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CapabilityTable::kGlobalSuppressionMutex);
    if (mutex == nullptr) {
        return 1;
    }
    std::printf("created\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atol(argv[1])));
    CloseHandle(mutex);
    return 0;
}
