/*
 * Passes the public calls on to Impl, whose state is shared with the serving thread. Setters and
 * observers of that changing state take impl_->mutex_, which the poll loop also holds while it
 * handles a round, so a caller does not meet a half-handled message. The fault setters only store
 * a value for a later command or transfer to pick up. Observers return copies, so their results
 * stay valid while the camera goes on serving. signalEvent() also wakes the loop, because its data
 * must go out without a request from the host.
 */
#include "sim/camera/CameraSimulator.h"

#include <algorithm>
#include <utility>

#include "sim/camera/SimulatorCore.h"

namespace qvsim {

std::vector<usbscan::wire::EndpointDescriptor> defaultEndpoints() {
    // In USB numbering the 0x80 bit of an address marks the direction towards the host, so 0x82 is
    // endpoint 2 inwards. The second value is the transfer type: 0x02 bulk, 0x03 interrupt.
    return {{0x01, 0x02, 64, 0}, {0x82, 0x02, 64, 0}, {0x83, 0x03, 8, 16}};
}

CameraSimulator::CameraSimulator(SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

CameraSimulator::~CameraSimulator() = default;

// Read without the mutex, so name_ must stay unchanged while callers can reach the object.
std::string CameraSimulator::portName() const {
    return "\\\\.\\" + impl_->name_;
}

std::string CameraSimulator::tcpAddress() const {
    return impl_->tcpBound_;
}

// There is one slot, not a queue: refuseNext(0x0F) followed at once by refuseNext(0x8F) leaves
// only 0x8F armed. Other kinds of fault have fields of their own and can be armed alongside it.
void CameraSimulator::refuseNext(std::uint8_t answer) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.next.refusal = answer;
}

void CameraSimulator::wrongStatusNext() {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.next.wrongStatus = true;
}

void CameraSimulator::mergeNext() {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.next.merge = true;
}

void CameraSimulator::splitNext(int pieces) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.next.pieces = pieces;
}

void CameraSimulator::dropDuringBulkNext(std::uint32_t afterBytes) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.dropNext = afterBytes;
}

void CameraSimulator::goSilent(bool silent) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.setSilent(silent);
}

void CameraSimulator::goSilentAfter(std::uint32_t exchanges) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.silenceAfter(exchanges);
}

bool CameraSimulator::isSilent() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->faults_.silent;
}

// The range test and the write share one lock, so the list cannot shrink between them.
bool CameraSimulator::setWriteProtected(std::size_t index, bool writeProtected) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    if (index >= impl_->pictures_.size()) {
        return false;
    }
    impl_->pictures_[index].writeProtected = writeProtected;
    return true;
}

bool CameraSimulator::setDate(std::size_t index, std::string date) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    if (index >= impl_->pictures_.size()) {
        return false;
    }
    impl_->pictures_[index].date = std::move(date);
    return true;
}

bool CameraSimulator::setHostility(std::size_t index, PictureHostility hostility) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    if (index >= impl_->pictures_.size()) {
        return false;
    }
    impl_->pictures_[index].hostility = hostility;
    return true;
}

// An event reaches the connections open when the loop handles it. With none open it is discarded,
// not kept for a later host.
void CameraSimulator::signalEvent(std::vector<std::uint8_t> data) {
    {
        std::lock_guard<std::mutex> guard(impl_->mutex_);
        impl_->pendingEvents_.push_back(std::move(data));
    }
    // Called after the inner block has released the mutex, so the woken loop does not run straight
    // into a lock still held here.
    impl_->wake();
}

std::uint32_t CameraSimulator::violations() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    // Runs before the read and under the same lock, so the count includes whatever it decides. It
    // may change state from a const method because constness does not pass through impl_.
    impl_->settleSuspicions();
    return impl_->violations_;
}

std::vector<std::string> CameraSimulator::violationLog() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->settleSuspicions();
    return impl_->violationLog_;
}

std::vector<std::vector<std::uint8_t>> CameraSimulator::receivedFrames() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->frames_;
}

std::uint32_t CameraSimulator::commandCount(std::uint8_t code) const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    // find() rather than operator[], which would insert a zero entry that commandCounts() would
    // then report.
    const auto found = impl_->commandCounts_.find(code);
    return found == impl_->commandCounts_.end() ? 0 : found->second;
}

std::map<std::uint8_t, std::uint32_t> CameraSimulator::commandCounts() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->commandCounts_;
}

std::size_t CameraSimulator::pictureCount() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->pictures_.size();
}

std::vector<Picture> CameraSimulator::pictures() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    std::vector<Picture> result;
    for (const auto& p : impl_->pictures_) {
        // The stored picture holds its bytes through pointers. Dereferencing them copies the
        // bytes, so the result shares nothing with the pictures being served.
        result.push_back({*p.jpeg, *p.thumbnail, p.date, p.writeProtected, p.hostility});
    }
    return result;
}

std::size_t CameraSimulator::connectionCount() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return static_cast<std::size_t>(std::count_if(impl_->connections_.begin(),
                                                  impl_->connections_.end(),
                                                  [](const auto& c) { return !c->dead; }));
}

std::uint32_t CameraSimulator::bulkMessagesSent() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->bulkMessagesSent_;
}

void CameraSimulator::announcePictureSizeNext(std::uint32_t size) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.transfer.announce = size;
}

void CameraSimulator::sendExtraBytesNext(std::int64_t extra) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.transfer.extraBytes = extra;
}

// Both values are set under one lock, so a transfer cannot see the new offset with the old pause.
void CameraSimulator::stallBulkNext(std::uint32_t afterBytes, std::uint32_t ms) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.transfer.stallAfter = afterBytes;
    impl_->faults_.transfer.stallMs = ms;
}

void CameraSimulator::trickle(std::uint32_t bytesPerSecond) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->faults_.transfer.trickleBytesPerSecond = bytesPerSecond;
}

void CameraSimulator::setCancelDropsData(bool drops) {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    impl_->setCancelDropsData(drops);
}

std::uint64_t CameraSimulator::bulkBytesPending() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    const auto unsent = [](const Impl::OutMessage& m) -> std::uint64_t {
        if (!m.bulk) {
            return 0;
        }
        // sent counts header and body together while length counts the body alone, so the header
        // is taken off first. With a body of 1000 bytes, the header and 300 bytes sent leave 700;
        // a header only partly sent leaves 1000.
        const std::size_t header = usbscan::wire::kHeaderSize;
        return m.length - (m.sent < header ? 0 : m.sent - header);
    };
    std::uint64_t pending = 0;
    // Messages are moved, not copied, from endpoint_ to a connection's out queue, so adding up
    // both places counts each one once.
    for (const auto& m : impl_->endpoint_) {
        pending += unsent(m);
    }
    for (const auto& c : impl_->connections_) {
        for (const auto& m : c->out) {
            pending += unsent(m);
        }
    }
    return pending;
}

std::uint32_t CameraSimulator::cancelsHonoured() const {
    std::lock_guard<std::mutex> guard(impl_->mutex_);
    return impl_->cancelsHonoured_;
}

}  // namespace qvsim
