/*
 * Turns camera operations into framed command exchanges on one FrameLink and decodes the replies.
 * An operation that needs the camera passes a lambda to talk, which takes the camera lock, brings
 * the wire in step, runs the lambda and settles the link if it fails. Inside it, beginCommand,
 * exchange and, for pictures and thumbnails, receiveBulk must run in that order, since command and
 * reply share the link's buffer. The count command also depends on status_, which getDeviceInfo
 * refreshes. The remaining operations send nothing: they fill in fixed answers, return at once or
 * throw PTP_COMM_NOT_SUPPORTED.
 */
#include "protocol/FramedCameraProtocol.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/trace/Trace.h"
#include "protocol/CameraHandleRegistry.h"
#include "protocol/CameraLock.h"
#include "protocol/ProtocolDatasets.h"
#include "protocol/PtpCommErrors.h"

namespace {

// Replaces an out-argument by a new object; assignment would keep its old
// texts, since an empty WideString does not overwrite.
template <class T>
void renew(T& object) {
    // The object is rebuilt in place, so the caller's reference stays valid while every member
    // returns to its initial value.
    std::destroy_at(&object);
    std::construct_at(&object);
}

// The camera lock, kept by a caller across operations.
class LockHold : public CameraHold {
public:
    // The lock lives exactly as long as this object, so destroying the hold releases the camera.
    explicit LockHold(const WideString& portName) : lock_(portName) {}
    bool tookOver() const { return lock_.tookOver(); }

private:
    CameraLock lock_;
};

}  // namespace

std::unique_ptr<CameraProtocol> getCameraInstance(const WideString& portName) {
    TRACE_SCOPE("CameraProtocol", "getCameraInstance");
    // A failed allocation of the object gives a null pointer, but errors thrown by the
    // constructor, such as a failed open, still pass out.
    return std::unique_ptr<CameraProtocol>(new (std::nothrow) FramedCameraProtocol(portName));
}

FramedCameraProtocol::FramedCameraProtocol(const WideString& portName) : portName_(portName) {
    TRACE_SCOPE("FramedCameraProtocol", "FramedCameraProtocol");
    if (!portName_.isEmpty()) {
        CameraHandleRegistry::registerCamera(portName_);
        // Set only for a name registered here. With an empty name the record belongs to somebody
        // else, so registered_ stays false and neither the catch below nor the destructor removes
        // it.
        registered_ = true;
    } else {
        portName_ = CameraHandleRegistry::lookupByIndex(CameraHandleRegistry::kLastRecordIndex);
    }
    mutexKept_ = CameraLock::keepAlive(portName_);
    // The destructor does not run for an object whose constructor throws, so the registration has
    // to be undone here.
    try {
        link_ = std::make_unique<FrameLink>(portName_);
    } catch (...) {
        if (registered_) {
            CameraHandleRegistry::unregisterCamera(portName_);
        }
        throw;
    }
}

FramedCameraProtocol::~FramedCameraProtocol() {
    TRACE_SCOPE("FramedCameraProtocol", "~FramedCameraProtocol");
    if (registered_) {
        CameraHandleRegistry::unregisterCamera(portName_);
    }
    // Closes the link explicitly while the other members, mutexKept_ among them, still exist.
    link_.reset();
}

// The lock is declared outside the try block, so it is still held while the catch handler settles
// the link and goes only when talk returns or throws. The operation's result is computed under it
// too. The helpers below take no lock themselves and rely on being called from here.
template <class Operation>
auto FramedCameraProtocol::talk(Operation operation) -> decltype(operation()) {
    CameraLock lock(portName_);
    if (lock.tookOver()) {
        link_->abandon();  // its holder may have died part way through an exchange
    }
    // Cleared for each operation, so that openSession sees only a resync made by its own call.
    resynced_ = false;
    if (!link_->inStep()) {
        // Runs before the try block: if it throws, the operation never starts, settle is not
        // called and wireKnown_ keeps its value.
        link_->resync();
        resynced_ = true;
    }
    // Set before the operation runs, even if that then fails: from here on the link's own inStep()
    // records whether the wire can be relied on.
    wireKnown_ = true;
    try {
        return operation();
    } catch (...) {
        // An operation can fail with the wire in step, as when deleteObject refuses a protected
        // picture after a complete exchange; then there is nothing to read out.
        if (!link_->inStep()) {
            try {
                link_->settle();
            } catch (_PTPCommErrors error) {
                if (error == PTP_COMM_INVALID_HANDLE) {
                    // Inside this inner handler the rethrown exception is the one from settle, so
                    // it replaces the operation's own error.
                    throw;  // the device went away
                }
                TRACE("settling failed, error %.4x", error);
            } catch (...) {
            }
        }
        // The inner handlers have ended, so this rethrows the operation's original error, whatever
        // else went wrong while settling.
        throw;
    }
}

static_assert(FramedCameraProtocol::CMD_OPEN == FrameLink::kProbeCommand,
              "an out-of-step open is the link's probe");

PacketBuffer& FramedCameraProtocol::beginCommand() {
    PacketBuffer& buffer = link_->buffer();
    // The payload starts at offset 3; the bytes before it are filled in when send completes the
    // frame.
    buffer.setLength(3);
    return buffer;
}

// On return the buffer's cursor stands at the first payload byte, so callers decode at once
// without positioning it.
void FramedCameraProtocol::exchange(std::uint8_t command) {
    link_->send(command);
    link_->receive();
}

void FramedCameraProtocol::receiveBulk(std::uint32_t size, void* destination, std::uint32_t length,
                                       ProgressSink* sink) {
    // Both callers pass a size equal to length, so the whole block goes straight into destination.
    // If this throws, the lines below are skipped and the link shrinks its buffer itself.
    link_->receiveData(size, destination, length, sink);
    // Between exchanges the buffer stands at its working size, whatever
    // grew it before.
    if (link_->buffer().capacity() > FrameLink::kWorkingSize) {
        link_->buffer().reserve(FrameLink::kWorkingSize);
    }
}

ObjectRecord FramedCameraProtocol::queryObject(std::uint32_t handle) {
    // put16 sends the low 16 bits as four bytes, highest nibble first, each with bit 7 set: handle
    // 0x0123 goes out as 80 81 82 83.
    beginCommand().put16(handle);
    exchange(CMD_OBJECT_INFO);
    return ObjectRecord::decode(link_->buffer());
}

std::uint32_t FramedCameraProtocol::queryCount() {
    PacketBuffer& buffer = beginCommand();
    buffer.put16(status_.countArgument());
    // Spelled out byte by byte so that the order does not depend on the host. putBytes copies them
    // raw, without the bit 7 marking of put16, so 1 travels as 01 00 00 00.
    const std::uint8_t constant[4] = {static_cast<std::uint8_t>(kCountConstant),
                                      static_cast<std::uint8_t>(kCountConstant >> 8),
                                      static_cast<std::uint8_t>(kCountConstant >> 16),
                                      static_cast<std::uint8_t>(kCountConstant >> 24)};
    buffer.putBytes(constant, sizeof constant);
    exchange(CMD_COUNT);
    // The count lies 32 bytes into the payload, as eight bytes of one nibble each. For 300
    // (0x012C) the first four give 0 and the last four 0, 1, 2, 12, so get32 returns 0 * 65536 +
    // 300.
    buffer.skip(32);
    return buffer.get32();
}

void FramedCameraProtocol::getDeviceInfo(DeviceInfo& info) {
    TRACE_SCOPE("FramedCameraProtocol", "getDeviceInfo");
    talk([&] {
        beginCommand();
        exchange(CMD_STATUS);
        // Assigned only after a complete exchange; when one fails, the earlier status record stays
        // and info is left untouched.
        status_ = StatusRecord::decode(link_->buffer());
    });
    TRACE("count argument %u", status_.countArgument());
    ProtocolDatasets::fillDeviceInfo(info);
}

void FramedCameraProtocol::openSession() {
    TRACE_SCOPE("FramedCameraProtocol", "openSession");
    // A link's first open reads past whatever an earlier holder left on the
    // wire: a process killed part way leaves the rest of its reply in the
    // camera, and its lock (destroyed with its last handle) tells nobody.
    if (!wireKnown_) {
        // Marks the wire as out of step, which makes talk resync before the lambda runs. Should
        // that resync throw, wireKnown_ is still false and the next open comes through here again.
        link_->abandon();
    }
    talk([&] {
        // Out of step, the open itself is the probe that brings the wire back.
        if (!resynced_) {
            beginCommand();
            exchange(CMD_OPEN);
        }
    });
}

void FramedCameraProtocol::closeSession() {
    TRACE_SCOPE("FramedCameraProtocol", "closeSession");
}

void FramedCameraProtocol::getStorageIDs(std::vector<std::uint32_t>& storageIDs) {
    TRACE_SCOPE("FramedCameraProtocol", "getStorageIDs");
    DeviceInfo unused;
    getDeviceInfo(unused);  // refreshes the status record for the count commands
    // The camera is presented as a single storage with ID 1. A failed status exchange throws
    // before the caller's list is changed.
    storageIDs.assign(1, 1);
}

void FramedCameraProtocol::getStorageInfo(StorageInfo& info, std::uint32_t /*storageID*/) {
    TRACE_SCOPE("FramedCameraProtocol", "getStorageInfo");
    CameraLock lock(portName_);
    ProtocolDatasets::fillStorageInfo(info);
}

void FramedCameraProtocol::getObjectHandles(std::vector<std::uint32_t>& handles,
                                            std::uint32_t /*storageID*/,
                                            std::uint16_t /*formatCode*/,
                                            std::uint32_t /*parent*/) {
    TRACE_SCOPE("FramedCameraProtocol", "getObjectHandles");
    const std::uint32_t count = talk([&] { return queryCount(); });
    TRACE("%u objects", count);
    // Checked before the list is cleared or memory reserved, so an excessive count leaves the
    // caller's list as it was. 65535 still passes; handle 65537 would go out as 1.
    if (count > kMaxHandles) {
        // Handles above 0xFFFF would alias lower ones on the wire.
        throw PTP_COMM_LINK_FAILURE;
    }
    handles.clear();
    handles.reserve(count);
    // Handles are simply the numbers from 1 to count: three pictures give 1, 2, 3, and none gives
    // an empty list. The storage, format and parent arguments do not filter.
    for (std::uint32_t handle = 1; handle <= count; ++handle) {
        handles.push_back(handle);
    }
}

void FramedCameraProtocol::getObjectInfo(ObjectInfo& info, std::uint32_t handle) {
    TRACE_SCOPE("FramedCameraProtocol", "getObjectInfo");
    // The record is a decoded copy, so filling info needs neither the lock nor the link's buffer.
    const ObjectRecord record = talk([&] { return queryObject(handle); });
    TRACE("handle %u: %u bytes, thumbnail %u bytes", handle, record.pictureSize,
          record.thumbnailSize);
    ProtocolDatasets::fillObjectInfo(info, handle, record);
}

std::uint32_t FramedCameraProtocol::getNumObjects(std::uint32_t /*storageID*/,
                                                  std::uint16_t /*formatCode*/,
                                                  std::uint32_t /*parent*/) {
    TRACE_SCOPE("FramedCameraProtocol", "getNumObjects");
    return talk([&] { return queryCount(); });
}

void FramedCameraProtocol::getThumb(std::uint32_t handle, void* destination, std::uint32_t length) {
    TRACE_SCOPE("FramedCameraProtocol", "getThumb");
    talk([&] {
        beginCommand().put16(handle);
        exchange(CMD_THUMBNAIL);
        const std::uint32_t size = link_->buffer().get32();
        TRACE("handle %u: thumbnail of %u bytes", handle, size);
        // As for a picture: a thumbnail announced at another size than the
        // caller's block would leave part of it unwritten, or be cut.
        if (size != length) {
            TRACE("the caller expects %u bytes", length);
            // The camera is already sending, so the link is told what is still to come: the data
            // and its trailing byte, 5001 for a size of 5000. talk then has settle read it out.
            // Widening before the addition keeps a size of 0xFFFFFFFF from wrapping to 0.
            link_->abandon(std::uint64_t{size} + 1);
            throw PTP_COMM_LINK_FAILURE;
        }
        receiveBulk(size, destination, length, nullptr);
    });
}

void FramedCameraProtocol::getObject(std::uint32_t handle, void* destination, std::uint32_t length,
                                     ProgressSink* sink) {
    TRACE_SCOPE("FramedCameraProtocol", "getObject");
    talk([&] {
        beginCommand().put16(handle);
        exchange(CMD_PICTURE);
        // This reply carries the same record as the object-information command, so the size is
        // known before any bulk data is read.
        const ObjectRecord record = ObjectRecord::decode(link_->buffer());
        TRACE("handle %u: picture of %u bytes", handle, record.pictureSize);
        // A picture announced at another size than the caller's block would
        // leave part of the block unwritten, or be cut.
        if (record.pictureSize != length) {
            TRACE("the caller expects %u bytes", length);
            link_->abandon(std::uint64_t{record.pictureSize} + 1);
            throw PTP_COMM_LINK_FAILURE;
        }
        // A sink that throws ends the transfer part way; the exception reaches talk, which settles
        // the link before passing it on.
        receiveBulk(record.pictureSize, destination, length, sink);
    });
}

void FramedCameraProtocol::deleteObject(std::uint32_t handle, std::uint16_t /*formatCode*/) {
    TRACE_SCOPE("FramedCameraProtocol", "deleteObject");
    // Query and deletion share one talk call, so the lock is held throughout and no other holder
    // can come between the protection check and the delete.
    talk([&] {
        if (queryObject(handle).protection != 0) {
            TRACE("handle %u is protected", handle);
            throw PTP_COMM_OBJECT_WRITE_PROTECTED;
        }
        // The buffer now holds the query's reply, so the command is built afresh.
        beginCommand().put16(handle);
        exchange(CMD_DELETE);
    });
}

void FramedCameraProtocol::sendObjectInfo(std::uint32_t, std::uint32_t, const ObjectInfo&) {
    TRACE_SCOPE("FramedCameraProtocol", "sendObjectInfo");
    // Thrown before any lock or exchange, as in the other unsupported operations, so the link's
    // state is unchanged.
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::sendObject(const void*, std::uint32_t) {
    TRACE_SCOPE("FramedCameraProtocol", "sendObject");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::initiateCapture(std::uint32_t /*storageID*/,
                                           std::uint16_t /*formatCode*/) {
    TRACE_SCOPE("FramedCameraProtocol", "initiateCapture");
    // Takes the lock and releases it on return; no command goes to the camera.
    CameraLock lock(portName_);
}

void FramedCameraProtocol::formatStore(std::uint32_t, std::uint16_t) {
    TRACE_SCOPE("FramedCameraProtocol", "formatStore");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::resetDevice() {
    TRACE_SCOPE("FramedCameraProtocol", "resetDevice");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::selfTest(std::uint16_t) {
    TRACE_SCOPE("FramedCameraProtocol", "selfTest");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::setObjectProtection(std::uint32_t, std::uint16_t) {
    TRACE_SCOPE("FramedCameraProtocol", "setObjectProtection");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::powerDown() {
    TRACE_SCOPE("FramedCameraProtocol", "powerDown");
    CameraLock lock(portName_);
}

void FramedCameraProtocol::getDevicePropDesc(DevicePropDesc& desc, std::uint16_t propertyCode) {
    TRACE_SCOPE("FramedCameraProtocol", "getDevicePropDesc");
    CameraLock lock(portName_);
    TRACE("%s", ProtocolDatasets::propertyName(propertyCode));
    // The caller gets a default-constructed description whatever the code; propertyCode serves
    // only the trace.
    renew(desc);
}

void FramedCameraProtocol::getDevicePropValue(DevicePropValue& value, std::uint16_t /*code*/,
                                              std::uint16_t /*dataType*/) {
    TRACE_SCOPE("FramedCameraProtocol", "getDevicePropValue");
    CameraLock lock(portName_);
    renew(value);
}

void FramedCameraProtocol::setDevicePropValue(std::uint16_t /*propertyCode*/,
                                              DevicePropValue /*value*/,
                                              std::uint16_t /*dataType*/) {
    // The value is accepted and dropped: nothing is sent and nothing is thrown.
    TRACE_SCOPE("FramedCameraProtocol", "setDevicePropValue");
}

void FramedCameraProtocol::resetDevicePropValue(std::uint16_t) {
    TRACE_SCOPE("FramedCameraProtocol", "resetDevicePropValue");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::terminateOpenCapture(std::uint32_t) {
    TRACE_SCOPE("FramedCameraProtocol", "terminateOpenCapture");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::moveObject(std::uint32_t, std::uint32_t, std::uint32_t) {
    TRACE_SCOPE("FramedCameraProtocol", "moveObject");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::copyObject(std::uint32_t, std::uint32_t, std::uint32_t) {
    TRACE_SCOPE("FramedCameraProtocol", "copyObject");
    throw PTP_COMM_NOT_SUPPORTED;
}

std::uint32_t FramedCameraProtocol::getPartialObject(std::uint32_t, std::uint32_t, std::uint32_t,
                                                     std::uint32_t) {
    TRACE_SCOPE("FramedCameraProtocol", "getPartialObject");
    // Reports zero without touching the destination or the camera, where its neighbours throw.
    return 0;
}

void FramedCameraProtocol::initiateOpenCapture(std::uint32_t, std::uint16_t) {
    TRACE_SCOPE("FramedCameraProtocol", "initiateOpenCapture");
    throw PTP_COMM_NOT_SUPPORTED;
}

std::unique_ptr<CameraHold> FramedCameraProtocol::holdCamera() {
    TRACE_SCOPE("FramedCameraProtocol", "holdCamera");
    // Operations called during the hold lock again in talk, so this relies on the holding thread
    // being able to take the lock twice.
    auto hold = std::make_unique<LockHold>(portName_);
    if (hold->tookOver()) {
        // The takeover is seen by this lock, so it is recorded in the link now and stays there
        // until the next talk resyncs.
        link_->abandon();  // as in talk: the next exchange reads past what was left
    }
    return hold;
}

void FramedCameraProtocol::reservedOperation() {
    TRACE_SCOPE("FramedCameraProtocol", "reservedOperation");
    throw PTP_COMM_NOT_SUPPORTED;
}
