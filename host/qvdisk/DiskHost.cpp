/*
 * Requests are prepared, sent through the I/O Supervisor to the DCB found at start-up, and waited
 * for, after which their status fields are gathered into an Outcome. bringUp has to succeed before
 * any command, because submit passes on the DCB that startUp stored. The inquiry, capacity, read
 * and write calls share the single request_, so they must not overlap; callers wanting several in
 * flight bring their own requests to start and finish.
 */
#include "host/qvdisk/DiskHost.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "diskport/Qvdskpd.h"
#include "host/qvdisk/ScsiCommands.h"
#include "platform/trace/Trace.h"

namespace qvdisk {

namespace {

// Strips the trailing spaces and NULs that pad fixed-width INQUIRY fields; leading and inner ones
// stay.
std::string trimmed(const UCHAR* bytes, std::size_t length) {
    std::string text(reinterpret_cast<const char*>(bytes), length);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

DiskHost::DiskHost(const std::string& imagePath)
    : disk_(imagePath), system_(std::make_unique<win98::Win98System>(disk_)) {
    // The request is built from the system's supervisor and heap, so it comes after the system
    // here and goes before it in the destructor.
    request_ = std::make_unique<ScsiRequest>(system_->ios(), system_->heap());
}

DiskHost::~DiskHost() {
    // Assigning an empty jthread asks the old one to stop and joins it, so no tick can reach
    // system_ once it is reset below.
    timer_ = std::jthread();
    system_->waitQuiet(std::chrono::seconds(10));
    request_.reset();
    system_.reset();
}

bool DiskHost::load() {
    TRACE_SCOPE("DiskHost", "load");
    return system_->loadDynamicDevice(qvdskpd::module());
}

win98::IoSupervisor::StartUp DiskHost::startUp() {
    TRACE_SCOPE("DiskHost", "startUp");
    win98::IoSupervisor::StartUp run = system_->ios().startUp();
    // Stored even when null; bringUp turns that into an exception.
    dcb_ = run.physical;
    return run;
}

void DiskHost::bringUp() {
    TRACE_SCOPE("DiskHost", "bringUp");
    if (!load()) {
        throw std::runtime_error("QVDSKPD refused to load");
    }
    const auto run = startUp();
    if (dcb_ == nullptr || run.bootComplete != AEP_SUCCESS) {
        throw std::runtime_error("QVDSKPD found no disk at target 0");
    }
}

void DiskHost::startTimer(std::chrono::milliseconds period) {
    TRACE_SCOPE("DiskHost", "startTimer");
    requestTimer_ = 10;  // ticks: the SRB's own time-out in seconds
    timer_ = std::jthread([this, period](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is constantly false, so the wait returns false both on a timeout and on a
        // stop. The check inside tells them apart, and a stop ends the thread at once instead of
        // after the period. The mutex is local because it guards no shared data.
        while (!wake.wait_for(lock, stop, period, [] { return false; })) {
            if (stop.stop_requested()) {
                return;
            }
            system_->ios().tick();
        }
    });
}

void DiskHost::submit(ScsiRequest& request, USHORT timer) {
    TRACE_SCOPE("DiskHost", "submit");
    system_->ios().sendCommand(dcb_, request.iop(), timer);
}

Outcome DiskHost::outcomeOf(const ScsiRequest& request, bool completed) {
    Outcome outcome;
    outcome.completed = completed;
    outcome.iorStatus = request.iop()->IOP_ior.IOR_status;
    outcome.srbStatus = request.srb()->SrbStatus;
    outcome.scsiStatus = request.srb()->ScsiStatus;
    return outcome;
}

Outcome DiskHost::run(ScsiRequest& request, std::chrono::milliseconds timeout) {
    TRACE_SCOPE("DiskHost", "run");
    // Held across both sending and waiting, which start and finish do not do themselves: a caller
    // using the halves sets up its own Presence.
    const win98::ContextBoard::Presence presence(system_->board());
    start(request);
    return finish(request, timeout);
}

void DiskHost::start(ScsiRequest& request) {
    // Reset before sending, as the completion may arrive before finish begins to wait; a later
    // reset would lose it.
    request.resetCompletions();
    submit(request, requestTimer_);
}

Outcome DiskHost::finish(ScsiRequest& request, std::chrono::milliseconds timeout) {
    const bool completed = request.waitCompleted(1, timeout);
    return outcomeOf(request, completed);
}

Outcome DiskHost::inquiry(DeviceIdentity& identity) {
    TRACE_SCOPE("DiskHost", "inquiry");
    request_->prepare(inquiryCdb(36), Direction::In, 36);
    // On failure identity keeps its former contents.
    const Outcome outcome = run(*request_);
    if (outcome.ok()) {
        const UCHAR* data = request_->flatBuffer();
        // The low five bits hold the device type; the upper three are a qualifier, so 0x65 gives
        // 5.
        identity.deviceType = data[0] & 0x1F;
        identity.vendor = trimmed(data + 8, 8);
        identity.product = trimmed(data + 16, 16);
        identity.revision = trimmed(data + 32, 4);
    }
    return outcome;
}

Outcome DiskHost::readCapacity(std::uint32_t& lastLba, std::uint32_t& blockSize) {
    TRACE_SCOPE("DiskHost", "readCapacity");
    request_->prepare(readCapacityCdb(), Direction::In, 8);
    const Outcome outcome = run(*request_);
    if (outcome.ok()) {
        const UCHAR* d = request_->flatBuffer();
        // Both numbers arrive with the high byte first: 00 00 07 FF is 2047, the address of the
        // last block, on a disk of 2048 blocks.
        lastLba =
            std::uint32_t(d[0]) << 24 | std::uint32_t(d[1]) << 16 | std::uint32_t(d[2]) << 8 | d[3];
        blockSize =
            std::uint32_t(d[4]) << 24 | std::uint32_t(d[5]) << 16 | std::uint32_t(d[6]) << 8 | d[7];
    }
    return outcome;
}

Outcome DiskHost::read(std::uint32_t lba, std::span<UCHAR> out,
                       const std::vector<std::uint32_t>& pieceSectors) {
    TRACE_SCOPE("DiskHost", "read");
    // A remainder below one sector is dropped from the count, so out should be a whole number of
    // sectors.
    const auto sectors = static_cast<std::uint16_t>(out.size() / kSectorSize);
    const auto cdb = readWrite10Cdb(false, lba, sectors);
    if (pieceSectors.empty()) {
        request_->prepare(cdb, Direction::In, static_cast<std::uint32_t>(out.size()));
    } else {
        request_->prepareScatterGather(cdb, Direction::In, pieceSectors);
    }
    const Outcome outcome = run(*request_);
    // The data is taken whatever the outcome, so out means something only when the outcome is ok.
    request_->takeData(out);
    return outcome;
}

Outcome DiskHost::write(std::uint32_t lba, std::span<const UCHAR> in,
                        const std::vector<std::uint32_t>& pieceSectors) {
    TRACE_SCOPE("DiskHost", "write");
    const auto sectors = static_cast<std::uint16_t>(in.size() / kSectorSize);
    const auto cdb = readWrite10Cdb(true, lba, sectors);
    if (pieceSectors.empty()) {
        request_->prepare(cdb, Direction::Out, static_cast<std::uint32_t>(in.size()));
    } else {
        request_->prepareScatterGather(cdb, Direction::Out, pieceSectors);
    }
    // The payload goes in after prepare has set up the buffers and before run sends the request.
    request_->putData(in);
    return run(*request_);
}

// 20 sectors give 8, 8 and 4. Zero gives an empty list, which read and write take as a request for
// a flat buffer.
std::vector<std::uint32_t> DiskHost::pagePieces(std::uint32_t sectors) {
    std::vector<std::uint32_t> pieces;
    while (sectors > 0) {
        const std::uint32_t piece = sectors < 8 ? sectors : 8;
        pieces.push_back(piece);
        sectors -= piece;
    }
    return pieces;
}

}  // namespace qvdisk
