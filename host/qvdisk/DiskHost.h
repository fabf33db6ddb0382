// The I/O Supervisor's side of QVDSKPD on one disk image: loads the driver
// into a Windows 98 stand-in, runs the start-up events and sends requests the
// way an upper layer would.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/qvdisk/ScsiRequest.h"
#include "platform/win98/Win98System.h"
#include "sim/disk/ScsiDisk.h"

namespace qvdisk {

struct Outcome {
    bool completed = false;  // false: no completion within the time allowed
    USHORT iorStatus = 0;
    UCHAR srbStatus = 0;
    UCHAR scsiStatus = 0;
    bool ok() const { return completed && iorStatus == IORS_SUCCESS; }
};

struct DeviceIdentity {
    std::string vendor;
    std::string product;
    std::string revision;
    UCHAR deviceType = 0;
};

class DiskHost {
public:
    explicit DiskHost(const std::string& imagePath);
    ~DiskHost();
    DiskHost(const DiskHost&) = delete;
    DiskHost& operator=(const DiskHost&) = delete;

    // Loads QVDSKPD (Sys_Dynamic_Device_Init); true when it stays loaded.
    bool load();
    // The I/O Supervisor's start-up; the physical DCB of target 0 is kept.
    win98::IoSupervisor::StartUp startUp();
    // Load and start up; throws std::runtime_error when the disk is not served.
    void bringUp();

    sim::ScsiDisk& disk() { return disk_; }
    win98::Win98System& system() { return *system_; }
    DCB* dcb() const { return dcb_; }
    ScsiRequest& request() { return *request_; }

    // Ticks the I/O Supervisor's request timers every period (as its one-second
    // timer does) until the host goes; requests sent by run() are timed.
    void startTimer(std::chrono::milliseconds period);

    // Sends the prepared request and waits for its completion.
    Outcome run(ScsiRequest& request, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // run() in two halves, so that several requests can be in flight.
    void start(ScsiRequest& request);
    Outcome finish(ScsiRequest& request, std::chrono::milliseconds timeout);
    void submit(ScsiRequest& request, USHORT timer = 0);
    static Outcome outcomeOf(const ScsiRequest& request, bool completed);

    Outcome inquiry(DeviceIdentity& identity);
    Outcome readCapacity(std::uint32_t& lastLba, std::uint32_t& blockSize);
    // Up to 128 sectors per call. An empty piece list sends a flat buffer.
    Outcome read(std::uint32_t lba, std::span<UCHAR> out,
                 const std::vector<std::uint32_t>& pieceSectors = {});
    Outcome write(std::uint32_t lba, std::span<const UCHAR> in,
                  const std::vector<std::uint32_t>& pieceSectors = {});

    // Page-sized pieces (8 sectors) covering sectors; the last one shorter.
    static std::vector<std::uint32_t> pagePieces(std::uint32_t sectors);

private:
    sim::ScsiDisk disk_;
    std::unique_ptr<win98::Win98System> system_;
    DCB* dcb_ = nullptr;
    std::unique_ptr<ScsiRequest> request_;
    USHORT requestTimer_ = 0;
    std::jthread timer_;  // stopped first
};

}  // namespace qvdisk
