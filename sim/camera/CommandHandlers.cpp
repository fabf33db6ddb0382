// The camera's commands: what each request does to the pictures and which
// reply, bulk data and refusal it earns.
#include <algorithm>
#include <utility>

#include "sim/camera/Nibbles.h"
#include "sim/camera/SimCrc.h"
#include "sim/camera/SimulatorCore.h"

namespace qvsim {

namespace wire = usbscan::wire;
using namespace detail;

namespace {

// The fixed value the count command carries after its argument.
constexpr std::uint32_t kCountConstant = 0x00000001;

// The length byte counts the payload alone, without the two status bytes, and has its top bit set:
// an empty payload gives 0x80, 40 bytes give 0xA8. Seven bits hold the count, so a payload must
// stay below 128 bytes.
Bytes replyFrame(std::uint8_t code, const Bytes& payload, bool wrongStatus) {
    Bytes frame{kStx, code, static_cast<std::uint8_t>(0x80 | (payload.size() & 0x7F)), 0xE0,
                static_cast<std::uint8_t>(wrongStatus ? 0xE1 : 0xE0)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The CRC runs from the code to the last payload byte. STX is skipped, and ETX goes in
    // afterwards so that it stays outside the sum.
    nibbles::put16(frame, crc16Xmodem(frame.data() + 1, frame.size() - 1));
    frame.push_back(kEtx);
    return frame;
}

// A picture's own pace and pause, over the camera's.
void applyHostility(const PictureHostility& hostile, TransferFaults& transfer) {
    // Zero means the picture sets nothing of its own, so the value already in transfer stands. A
    // pause position without a pause length is ignored too.
    if (hostile.trickle != 0) {
        transfer.trickleBytesPerSecond = hostile.trickle;
    }
    if (hostile.stallMillis != 0) {
        transfer.stallAfter = hostile.stallAfter;
        transfer.stallMs = hostile.stallMillis;
    }
}

}  // namespace

// Handles count from 1 in list order: with three pictures, handle 1 is pictures_[0], while 0 and 4
// give nullptr, as does a payload that is not four bytes or does not decode. The pointer aims into
// pictures_, so it holds until that list next changes.
const CameraSimulator::Impl::StoredPicture* CameraSimulator::Impl::pictureFor(
    const Bytes& payload) {
    if (payload.size() != 4) {
        return nullptr;
    }
    const auto handle = nibbles::get16(payload.data());
    if (!handle || *handle == 0 || *handle > pictures_.size()) {
        return nullptr;
    }
    return &pictures_[*handle - 1];
}

CameraStatus CameraSimulator::Impl::status() const {
    CameraStatus status;
    status.pictureCount = static_cast<std::uint32_t>(pictures_.size());
    for (const auto& p : pictures_) {
        status.bytesUsed += static_cast<std::uint32_t>(p.jpeg->size() + p.thumbnail->size());
        status.protectedCount += p.writeProtected ? 1 : 0;
    }
    status.picturesTaken = picturesTaken_;
    return status;
}

// Runs one checked command from finishFrame. A refusal is a single byte that opens no exchange. An
// accepted command queues its reply and opens an exchange that waits for the host's ACK; bulk data
// is parked on the connection until onAck releases it.
void CameraSimulator::Impl::execute(Connection& c, std::uint8_t code, const Bytes& payload) {
    // Taken before the command is looked at, so a command that ends up refused uses up the
    // one-shot faults as well.
    const ReplyFaults faults = faults_.takeReplyFaults();
    if (faults.refusal) {
        // Returning here leaves the command undone: a delete met by this fault keeps its picture.
        queue(c, wire::MessageType::Bulk, share({*faults.refusal}), 0, 1);
        return;
    }

    Bytes reply;
    SharedBytes bulk;
    TransferFaults transfer;
    transfer.trickleBytesPerSecond = faults_.transfer.trickleBytesPerSecond;
    bool accepted = true;
    switch (code) {
        case kOpen:
        case kStatus:
            if (!payload.empty()) {
                violation("connection %d: command %02X with %zu payload bytes", c.id, code,
                          payload.size());
                accepted = false;
            } else if (code == kStatus) {
                reply = statusRecord(status());
            }
            break;
        case kCount: {
            const auto argument =
                payload.size() == 8 ? nibbles::get16(payload.data()) : std::nullopt;
            // The constant travels as four plain bytes, lowest first, unlike the nibble-coded
            // argument before it: 01 00 00 00 passes. Any other payload size yields 0, which never
            // matches.
            const std::uint32_t constant = payload.size() == 8
                                               ? static_cast<std::uint32_t>(payload[4]) |
                                                     static_cast<std::uint32_t>(payload[5]) << 8 |
                                                     static_cast<std::uint32_t>(payload[6]) << 16 |
                                                     static_cast<std::uint32_t>(payload[7]) << 24
                                               : 0;
            if (!argument || constant != kCountConstant) {
                violation("connection %d: count request %s", c.id,
                          hex(payload.data(), payload.size()).c_str());
                accepted = false;
                break;
            }
            reply.assign(32, 0);
            nibbles::put32(reply, static_cast<std::uint32_t>(pictures_.size()));
            break;
        }
        case kObjectInfo:
        case kThumbnail:
        case kPicture:
        case kDelete: {
            const auto handle = payload.size() == 4 ? nibbles::get16(payload.data()) : std::nullopt;
            const StoredPicture* picture = pictureFor(payload);
            // An unknown handle and a protected or record-refusing picture earn the same refusal,
            // and none of them is logged as a violation.
            if (picture == nullptr || (code == kDelete && picture->writeProtected) ||
                (code == kObjectInfo && picture->hostility.refuseRecord)) {
                accepted = false;
                break;
            }
            if (code == kObjectInfo || code == kPicture) {
                if (code == kPicture) {
                    // Replaces the whole of transfer, including the pace copied in above, so the
                    // picture's own settings must be applied after it.
                    transfer = faults_.transfer.takeNext();
                    applyHostility(picture->hostility, transfer);
                }
                // A hostile picture's records may announce any size.
                const PictureHostility& hostile = picture->hostility;
                const auto size = static_cast<std::uint32_t>(picture->jpeg->size());
                // First match wins: the transfer fault's size, then for a picture command
                // replySize, then recordSize, then the true size. With replySize 10 and recordSize
                // 20, the picture reply says 10 and the object record 20, unless the fault names a
                // size.
                const std::uint32_t announced = transfer.announce ? *transfer.announce
                                                : code == kPicture && hostile.replySize
                                                    ? *hostile.replySize
                                                    : hostile.recordSize.value_or(size);
                reply = objectRecordOf(announced,
                                       static_cast<std::uint32_t>(picture->thumbnail->size()),
                                       picture->date, picture->writeProtected, *handle);
                if (code == kPicture) {
                    bulk = shapeBulkData(picture->jpeg, transfer);
                }
            } else if (code == kThumbnail) {
                nibbles::put32(reply, static_cast<std::uint32_t>(picture->thumbnail->size()));
                bulk = picture->thumbnail;
                if (picture->hostility.thumbnailTrickle != 0) {
                    transfer.trickleBytesPerSecond = picture->hostility.thumbnailTrickle;
                }
            } else {
                // The erase leaves picture dangling, so nothing below may read it. With three
                // pictures, deleting handle 2 makes the former third one answer to 2.
                pictures_.erase(pictures_.begin() + (*handle - 1));  // later ones move down
            }
            break;
        }
        default:
            accepted = false;
            break;
    }
    if (!accepted) {
        queue(c, wire::MessageType::Bulk, share({kRefusal}), 0, 1);
        return;
    }

    c.exchangeOpen = true;
    c.awaitingAck = true;
    // A wrong-status reply parks no data, so its ACK ends the exchange. dropNext is left in place
    // by such a reply, and by commands without bulk data, for the next one that really sends some.
    if (bulk != nullptr && !faults.wrongStatus) {
        c.pendingBulk = bulk;
        c.pendingTransfer = transfer;
        c.dropAfter = std::exchange(faults_.dropNext, std::nullopt);
    }
    queueReply(c, share(replyFrame(code, reply, faults.wrongStatus)), faults);
}

// Without parked data the ACK closes the exchange. Otherwise the exchange stays open while the
// data is sent, and flush closes it after the message marked endsExchange. Both pending fields are
// emptied here so that a later ACK cannot send the data twice.
void CameraSimulator::Impl::onAck(Connection& c) {
    if (c.pendingBulk == nullptr) {
        c.exchangeOpen = false;
        return;
    }
    queueBulkData(c, std::exchange(c.pendingBulk, nullptr),
                  std::exchange(c.pendingTransfer, TransferFaults{}));
}

}  // namespace qvsim
