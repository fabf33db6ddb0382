// The camera reached through the USB still-image driver: the data handle
// carries the bulk reads and writes, overlapped, so that a read can be
// bounded in time and cancelled; the event handle waits on the interrupt
// pipe.
#pragma once

#include "protocol/CameraTransport.h"
#include "protocol/KernelHandle.h"

class UsbScanTransport : public CameraTransport {
public:
    // Device names hold at most this many bytes of text.
    static constexpr DWORD kMaxDeviceName = 19;
    static constexpr DWORD kDefaultPacketSize = 64;

    UsbScanTransport();
    ~UsbScanTransport() override;
    UsbScanTransport(const UsbScanTransport&) = delete;
    UsbScanTransport& operator=(const UsbScanTransport&) = delete;

    void open(const WideString& portName) override;
    void close() override;
    BOOL write(const void* bytes, DWORD count) override;
    BOOL read(void* destination, DWORD maximum, DWORD& received) override;
    BOOL waitForEvent(void* destination, DWORD size) override;
    DWORD maxPacketSize() override;
    // A read of the data handle that is cancelled (CancelIoEx) when it has
    // not ended within idleMilliseconds; the bytes it had are kept.
    BOOL readWithin(void* destination, DWORD maximum, DWORD& received,
                    DWORD idleMilliseconds) override;
    void cancelReads() override;

    // The narrow name open() used, for diagnostics.
    const char* deviceName() const { return deviceName_; }

private:
    class DataCall;

    void readPipeConfiguration();

    KernelHandle dataHandle_;   // FILE_FLAG_OVERLAPPED
    KernelHandle eventHandle_;  // synchronous: its wait has no time limit
    KernelHandle completion_;   // manual-reset event of the data handle's calls
    char deviceName_[kMaxDeviceName + 1] = {};
    DWORD bulkPacketSize_ = kDefaultPacketSize;
};
