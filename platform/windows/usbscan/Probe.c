/* usbscanprobe.exe [NAME]: opens the still-image device as the camera
 * driver does (\\.\Usbscan0 by default) and prints its pipes; exit 0 when it
 * opens and answers, 1 otherwise. */
#include <stdio.h>
#include <windows.h>

/* Opens a device by path and asks it for its pipe configuration with one DeviceIoControl call,
   then prints a line for each pipe reported. An error at either step goes to stderr with the
   Windows error code. */
#define QV_IOCTL_GET_PIPE_CONFIGURATION 0x80002028

typedef struct {
    USHORT maximumPacketSize;
    UCHAR endpointAddress;
    UCHAR interfaceNumber;
    int pipeType;
} PipeInformation;

/* The driver writes this as raw bytes, so field order and widths are part of the interface: 4
   bytes of count and 8 pipes of 8 bytes, 68 in all. */
typedef struct {
    ULONG numberOfPipes;
    PipeInformation pipes[8];
} PipeConfiguration;

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "\\\\.\\Usbscan0";
    PipeConfiguration configuration;
    DWORD returned = 0;
    ULONG i;
    HANDLE device =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                    OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, NULL);
    if (device == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "usbscanprobe: cannot open %s: error %lu\n", name, GetLastError());
        return 1;
    }
    /* A reply shorter than the structure then leaves zeros, not stack garbage, in what is printed. */
    ZeroMemory(&configuration, sizeof configuration);
    if (!DeviceIoControl(device, QV_IOCTL_GET_PIPE_CONFIGURATION, NULL, 0, &configuration,
                         sizeof configuration, &returned, NULL)) {
        fprintf(stderr, "usbscanprobe: %s gives no pipe configuration: error %lu\n", name,
                GetLastError());
        CloseHandle(device);
        return 1;
    }
    /* The count comes from the driver; the second test keeps the index inside the array. */
    for (i = 0; i < configuration.numberOfPipes && i < 8; ++i) {
        printf("pipe %lu: endpoint 0x%02x, type %d, packets of %u bytes\n", i,
               configuration.pipes[i].endpointAddress, configuration.pipes[i].pipeType,
               configuration.pipes[i].maximumPacketSize);
    }
    CloseHandle(device);
    return 0;
}
