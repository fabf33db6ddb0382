/*
 * Builds a SCSI command in reusable low memory and counts its completions. A caller prepares the
 * flat or the piecewise form first, then puts data in, hands the IOP to the supervisor, waits, and
 * takes data out. Preparing clears the previous request, and pieceSectors_ then tells the data and
 * guard methods which of the two layouts is in force. The completion callback finds its way back
 * through the control block and raises a counter under the mutex, which the waiting side watches.
 */
#include "host/qvdisk/ScsiRequest.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/trace/Trace.h"
#include "platform/win98/LinearAddress.h"
#include "platform/win98/Win98System.h"

using win98::fromLinear;
using win98::toLinear;

namespace qvdisk {

namespace {

constexpr UCHAR kGuard = 0xA5;
constexpr std::size_t kGap = kSectorSize;  // guard bytes around each piece
// One gap more than there are pieces, so that even 17 pieces totalling 64 KiB leave a guard below
// the lowest one: 65536 + 18 * 512 = 74752 bytes.
constexpr std::size_t kPieceArea = kMaxTransfer + (kMaxPieces + 1) * kGap;

}  // namespace

// Everything the IOP and SRB refer to by linear address, apart from the data, sits in this one
// low-memory block.
struct ScsiRequest::Control {
    SCSI_REQUEST_BLOCK srb;
    UCHAR sense[32];
    // The extra entry holds the zero terminator when all 17 pieces are in use.
    BlockDev_Scatter_Gather list[kMaxPieces + 1];
    // Leads the static callback from the control block's linear address back to the request
    // object, which itself may lie anywhere in memory.
    ScsiRequest* owner;
};

ScsiRequest::ScsiRequest(win98::IoSupervisor& ios, win98::LowHeap& heap) : ios_(ios), heap_(heap) {
    iop_ = ios_.allocateIop();
    void* control = heap_.allocate(sizeof(Control));
    flat_ = static_cast<UCHAR*>(heap_.allocate(kMaxTransfer));
    pieces_ = static_cast<UCHAR*>(heap_.allocate(kPieceArea));
    if (iop_ == nullptr || control == nullptr || flat_ == nullptr || pieces_ == nullptr) {
        throw std::bad_alloc();
    }
    control_ = new (control) Control{};
    control_->owner = this;
}

// The request must have completed by now, since a later callback would read the freed control
// block. No destructor runs for Control, so its members must not need one.
ScsiRequest::~ScsiRequest() {
    ios_.freeIop(iop_);
    heap_.free(control_);
    heap_.free(flat_);
    heap_.free(pieces_);
}

SCSI_REQUEST_BLOCK* ScsiRequest::srb() const {
    return &control_->srb;
}
UCHAR* ScsiRequest::sense() const {
    return control_->sense;
}
BlockDev_Scatter_Gather* ScsiRequest::list() const {
    return control_->list;
}

void ScsiRequest::reset() {
    // Keep the supervisor's bottom entry of the callback stack; start afresh above it.
    std::memset(&iop_->IOP_ior, 0, sizeof iop_->IOP_ior);
    iop_->IOP_srb = toLinear(&control_->srb);
    // Rewinding before the push makes reuse independent of where the last request left the
    // pointer, and keeps entries from piling up.
    iop_->IOP_callback_ptr = toLinear(&iop_->IOP_callback_table[1]);
    win98::IoSupervisor::pushCallback(iop_, &ScsiRequest::onComplete, toLinear(control_));
    std::memset(&control_->srb, 0, sizeof control_->srb);
    std::memset(control_->sense, 0, sizeof control_->sense);
    std::memset(control_->list, 0, sizeof control_->list);
    control_->srb.Length = sizeof(SCSI_REQUEST_BLOCK);
    control_->srb.SenseInfoBuffer = toLinear(control_->sense);
    // The SRB announces 18 bytes although the buffer has 32, so a driver that keeps to the length
    // leaves the tail zero.
    control_->srb.SenseInfoBufferLength = kSenseBytes;
    control_->srb.TimeOutValue = 10;
    iop_->IOP_ior.IOR_flags = IORF_SRB_VALID;
    // An empty list means flat; prepareScatterGather fills it again after this call. The
    // completion count is not touched here, so callers reset that themselves.
    pieceSectors_.clear();
}

void ScsiRequest::prepare(std::span<const UCHAR> cdb, Direction direction, std::uint32_t bytes) {
    TRACE_SCOPE("ScsiRequest", "prepare");
    reset();
    SCSI_REQUEST_BLOCK& srb = control_->srb;
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = static_cast<UCHAR>(std::min<std::size_t>(cdb.size(), sizeof srb.Cdb));
    std::memcpy(srb.Cdb, cdb.data(), srb.CdbLength);
    srb.SrbFlags = direction == Direction::In    ? SRB_FLAGS_DATA_IN
                   : direction == Direction::Out ? SRB_FLAGS_DATA_OUT
                                                 : 0;
    srb.DataTransferLength = std::min(bytes, kMaxTransfer);
    srb.DataBuffer = toLinear(flat_);
    IOR& ior = iop_->IOP_ior;
    // A command without data also goes down as IOR_READ; its zero SrbFlags say that nothing moves.
    ior.IOR_func = direction == Direction::Out ? IOR_WRITE : IOR_READ;
    // Rounds up to whole sectors: 36 bytes count as 1, 513 as 2, and 0 stays 0.
    ior.IOR_xfer_count = (bytes + kSectorSize - 1) / kSectorSize;
    ior.IOR_buffer_ptr = toLinear(flat_);
}

void ScsiRequest::prepareScatterGather(std::span<const UCHAR> cdb, Direction direction,
                                       const std::vector<std::uint32_t>& pieceSectors) {
    TRACE_SCOPE("ScsiRequest", "prepareScatterGather");
    std::uint32_t sectors = 0;
    for (std::uint32_t piece : pieceSectors) {
        sectors += piece;
    }
    // Checked before prepare() so that a refused list leaves the previous request as it was. A
    // total of 128 sectors is exactly 65536 bytes and passes.
    if (pieceSectors.size() > kMaxPieces || sectors * kSectorSize > kMaxTransfer) {
        throw std::invalid_argument("scatter/gather list too long");
    }
    prepare(cdb, direction, sectors * kSectorSize);
    // Guards stay as they were while the layout does: a stray write from an
    // earlier request still shows.
    if (pieceSectors != layout_) {
        std::memset(pieces_, kGuard, kPieceArea);
        layout_ = pieceSectors;
    }
    // Has to follow prepare(), whose reset empties this list.
    pieceSectors_ = pieceSectors;
    // Pieces go into memory back to front, so list order is not memory order.
    std::size_t offset = kPieceArea;
    for (std::size_t i = 0; i < pieceSectors.size(); ++i) {
        const std::size_t length = std::size_t(pieceSectors[i]) * kSectorSize;
        // Each piece ends one gap below its predecessor's start. For pieces of 8 and 1 sectors the
        // first starts at 74752 - 4096 - 512 = 70144 and the second at 70144 - 1024 = 69120.
        offset -= length + kGap;
        control_->list[i].BD_SG_Count = pieceSectors[i];
        control_->list[i].BD_SG_Buffer_Ptr = toLinear(pieces_ + offset);
        std::memset(pieces_ + offset, 0, length);
    }
    control_->list[pieceSectors.size()] = {0, 0};
    iop_->IOP_ior.IOR_flags |= IORF_SCATTER_GATHER;
    iop_->IOP_ior.IOR_buffer_ptr = toLinear(control_->list);
    // An upper layer's SRB points at the first piece; the driver swaps in
    // its bounce buffer and puts this back.
    control_->srb.DataBuffer = control_->list[0].BD_SG_Buffer_Ptr;
}

// Call this after preparing, because laying out pieces zeroes them. With pieces of 1 and 2
// sectors, 1000 bytes split into 512 and 488; bytes beyond the layout are dropped. The flat buffer
// is not cleared between requests, so a short put leaves older bytes behind it.
void ScsiRequest::putData(std::span<const UCHAR> bytes) {
    TRACE_SCOPE("ScsiRequest", "putData");
    if (pieceSectors_.empty()) {
        std::memcpy(flat_, bytes.data(), std::min<std::size_t>(bytes.size(), kMaxTransfer));
        return;
    }
    std::size_t done = 0;
    for (std::size_t i = 0; i < pieceSectors_.size() && done < bytes.size(); ++i) {
        const std::size_t length =
            std::min<std::size_t>(pieceSectors_[i] * kSectorSize, bytes.size() - done);
        std::memcpy(fromLinear<UCHAR>(control_->list[i].BD_SG_Buffer_Ptr), bytes.data() + done,
                    length);
        done += length;
    }
}

// Mirrors putData: gathers in list order and leaves any part of the destination beyond the layout
// untouched.
void ScsiRequest::takeData(std::span<UCHAR> bytes) const {
    TRACE_SCOPE("ScsiRequest", "takeData");
    if (pieceSectors_.empty()) {
        std::memcpy(bytes.data(), flat_, std::min<std::size_t>(bytes.size(), kMaxTransfer));
        return;
    }
    std::size_t done = 0;
    for (std::size_t i = 0; i < pieceSectors_.size() && done < bytes.size(); ++i) {
        const std::size_t length =
            std::min<std::size_t>(pieceSectors_[i] * kSectorSize, bytes.size() - done);
        std::memcpy(bytes.data() + done, fromLinear<UCHAR>(control_->list[i].BD_SG_Buffer_Ptr),
                    length);
        done += length;
    }
}

bool ScsiRequest::guardsIntact() const {
    TRACE_SCOPE("ScsiRequest", "guardsIntact");
    if (pieceSectors_.empty()) {
        return true;
    }
    // As long as the whole area, so any stretch between pieces can be compared against it in one
    // go.
    static const std::vector<UCHAR> guard(kPieceArea, kGuard);
    // Pieces lie back to front: walk the list from the last piece (lowest
    // address) up, checking the bytes before each one and after the first.
    std::size_t checked = 0;
    for (std::size_t i = pieceSectors_.size(); i-- > 0;) {
        const std::size_t start = fromLinear<UCHAR>(control_->list[i].BD_SG_Buffer_Ptr) - pieces_;
        if (std::memcmp(pieces_ + checked, guard.data(), start - checked) != 0) {
            return false;
        }
        // The next stretch begins right after this piece; after the loop, what remains is the gap
        // above the first piece.
        checked = start + std::size_t(pieceSectors_[i]) * kSectorSize;
    }
    return std::memcmp(pieces_ + checked, guard.data(), kPieceArea - checked) == 0;
}

void ScsiRequest::onComplete(IOP* iop) {
    const auto* entry = fromLinear<IOP_callback_entry>(iop->IOP_callback_ptr);
    ScsiRequest* self = fromLinear<Control>(entry->IOP_CB_ref_data)->owner;
    {
        // The lock ends before the board is told, because the helper's condition takes this same
        // mutex.
        qvthreads::MutexLock lock(self->mutex_);
        ++self->completions_;
        self->completed_.notify_all();
    }
    win98::Win98System::current().board().changed();  // a helper may be waiting for it
}

int ScsiRequest::completions() const {
    qvthreads::MutexLock lock(mutex_);
    return completions_;
}

// Counts from the last resetCompletions(), so a completion that came before the call satisfies it
// at once. False means the time ran out first.
bool ScsiRequest::waitCompleted(int count, std::chrono::milliseconds timeout) const {
    if (win98::ContextBoard::mayHelp()) {
        // The request's steps run here, each as its own context.
        return win98::Win98System::current().board().helpUntil(
            [&] {
                qvthreads::MutexLock lock(mutex_);
                return completions_ >= count;
            },
            std::chrono::steady_clock::now() + timeout);
    }
    qvthreads::MutexLock lock(mutex_);
    return completed_.wait_for(lock, timeout,
                               [&]() QV_REQUIRES(mutex_) { return completions_ >= count; });
}

void ScsiRequest::resetCompletions() {
    qvthreads::MutexLock lock(mutex_);
    completions_ = 0;
}

}  // namespace qvdisk
