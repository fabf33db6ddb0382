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
    std::destroy_at(&object);
    std::construct_at(&object);
}

// Copies bulk data to the caller while it arrives, each piece while it is
// still in the cache, and passes the percentage on. After a report of p
// percent at least p * count / 100 bytes stand at the buffer's start.
class CopyingSink : public ProgressSink {
public:
    CopyingSink(const PacketBuffer& buffer, void* destination, std::uint32_t wanted,
                std::uint32_t count, ProgressSink* caller)
        : buffer_(buffer),
          destination_(static_cast<std::uint8_t*>(destination)),
          wanted_(wanted),
          count_(count),
          caller_(caller) {}

    void reportProgress(std::int32_t percent) override {
        const std::uint64_t arrived = static_cast<std::uint64_t>(percent) * count_ / 100;
        copyUpTo(static_cast<std::uint32_t>(std::min<std::uint64_t>(arrived, wanted_)));
        if (caller_ != nullptr) {
            caller_->reportProgress(percent);
        }
    }

    // Copies the rest of what the caller wants.
    void finish() { copyUpTo(wanted_); }

private:
    void copyUpTo(std::uint32_t end) {
        if (end > copied_) {
            std::memcpy(destination_ + copied_, buffer_.data() + copied_, end - copied_);
            copied_ = end;
        }
    }

    const PacketBuffer& buffer_;
    std::uint8_t* destination_;
    std::uint32_t wanted_;
    std::uint32_t count_;
    ProgressSink* caller_;
    std::uint32_t copied_ = 0;
};

}  // namespace

std::unique_ptr<CameraProtocol> getCameraInstance(const WideString& portName) {
    TRACE_SCOPE("CameraProtocol", "getCameraInstance");
    return std::unique_ptr<CameraProtocol>(new (std::nothrow) FramedCameraProtocol(portName));
}

FramedCameraProtocol::FramedCameraProtocol(const WideString& portName) : portName_(portName) {
    TRACE_SCOPE("FramedCameraProtocol", "FramedCameraProtocol");
    if (!portName_.isEmpty()) {
        CameraHandleRegistry::registerCamera(portName_);
        registered_ = true;
    } else {
        portName_ = CameraHandleRegistry::lookupByIndex(CameraHandleRegistry::kLastRecordIndex);
    }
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
    link_.reset();
}

PacketBuffer& FramedCameraProtocol::beginCommand() {
    PacketBuffer& buffer = link_->buffer();
    buffer.setLength(3);
    return buffer;
}

void FramedCameraProtocol::exchange(std::uint8_t command) {
    link_->send(command);
    link_->receive();
}

ObjectRecord FramedCameraProtocol::queryObject(std::uint32_t handle) {
    beginCommand().put16(handle);
    exchange(CMD_OBJECT_INFO);
    return ObjectRecord::decode(link_->buffer());
}

std::uint32_t FramedCameraProtocol::queryCount() {
    PacketBuffer& buffer = beginCommand();
    buffer.put16(status_.countArgument());
    const std::uint8_t constant[4] = {static_cast<std::uint8_t>(kCountConstant),
                                      static_cast<std::uint8_t>(kCountConstant >> 8),
                                      static_cast<std::uint8_t>(kCountConstant >> 16),
                                      static_cast<std::uint8_t>(kCountConstant >> 24)};
    buffer.putBytes(constant, sizeof constant);
    exchange(CMD_COUNT);
    buffer.skip(32);
    return buffer.get32();
}

void FramedCameraProtocol::readBulk(std::uint32_t size, void* destination, std::uint32_t length,
                                    ProgressSink* sink) {
    PacketBuffer& buffer = link_->buffer();
    CopyingSink copying(buffer, destination, std::min(length, size), size, sink);
    link_->receiveData(size, &copying);
    copying.finish();
    buffer.reserve(FrameLink::kWorkingSize);
}

void FramedCameraProtocol::getDeviceInfo(DeviceInfo& info) {
    TRACE_SCOPE("FramedCameraProtocol", "getDeviceInfo");
    CameraLock lock(portName_);
    beginCommand();
    exchange(CMD_STATUS);
    status_ = StatusRecord::decode(link_->buffer());
    TRACE("count argument %u", status_.countArgument());
    ProtocolDatasets::fillDeviceInfo(info);
}

void FramedCameraProtocol::openSession() {
    TRACE_SCOPE("FramedCameraProtocol", "openSession");
    CameraLock lock(portName_);
    beginCommand();
    exchange(CMD_OPEN);
}

void FramedCameraProtocol::closeSession() {
    TRACE_SCOPE("FramedCameraProtocol", "closeSession");
}

void FramedCameraProtocol::getStorageIDs(std::vector<std::uint32_t>& storageIDs) {
    TRACE_SCOPE("FramedCameraProtocol", "getStorageIDs");
    DeviceInfo unused;
    getDeviceInfo(unused);  // refreshes the status record for the count commands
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
    CameraLock lock(portName_);
    const std::uint32_t count = queryCount();
    TRACE("%u objects", count);
    if (count > kMaxHandles) {
        // Handles above 0xFFFF would alias lower ones on the wire.
        throw PTP_COMM_LINK_FAILURE;
    }
    handles.clear();
    handles.reserve(count);
    for (std::uint32_t handle = 1; handle <= count; ++handle) {
        handles.push_back(handle);
    }
}

void FramedCameraProtocol::getObjectInfo(ObjectInfo& info, std::uint32_t handle) {
    TRACE_SCOPE("FramedCameraProtocol", "getObjectInfo");
    CameraLock lock(portName_);
    const ObjectRecord record = queryObject(handle);
    TRACE("handle %u: %u bytes, thumbnail %u bytes", handle, record.pictureSize,
          record.thumbnailSize);
    ProtocolDatasets::fillObjectInfo(info, handle, record);
}

std::uint32_t FramedCameraProtocol::getNumObjects(std::uint32_t /*storageID*/,
                                                  std::uint16_t /*formatCode*/,
                                                  std::uint32_t /*parent*/) {
    TRACE_SCOPE("FramedCameraProtocol", "getNumObjects");
    CameraLock lock(portName_);
    return queryCount();
}

void FramedCameraProtocol::getThumb(std::uint32_t handle, void* destination, std::uint32_t length) {
    TRACE_SCOPE("FramedCameraProtocol", "getThumb");
    CameraLock lock(portName_);
    beginCommand().put16(handle);
    exchange(CMD_THUMBNAIL);
    const std::uint32_t size = link_->buffer().get32();
    TRACE("handle %u: thumbnail of %u bytes", handle, size);
    readBulk(size, destination, length, nullptr);
}

void FramedCameraProtocol::getObject(std::uint32_t handle, void* destination, std::uint32_t length,
                                     ProgressSink* sink) {
    TRACE_SCOPE("FramedCameraProtocol", "getObject");
    CameraLock lock(portName_);
    beginCommand().put16(handle);
    exchange(CMD_PICTURE);
    const ObjectRecord record = ObjectRecord::decode(link_->buffer());
    TRACE("handle %u: picture of %u bytes", handle, record.pictureSize);
    readBulk(record.pictureSize, destination, length, sink);
}

void FramedCameraProtocol::deleteObject(std::uint32_t handle, std::uint16_t /*formatCode*/) {
    TRACE_SCOPE("FramedCameraProtocol", "deleteObject");
    CameraLock lock(portName_);
    if (queryObject(handle).protection != 0) {
        TRACE("handle %u is protected", handle);
        throw PTP_COMM_OBJECT_WRITE_PROTECTED;
    }
    beginCommand().put16(handle);
    exchange(CMD_DELETE);
}

void FramedCameraProtocol::sendObjectInfo(std::uint32_t, std::uint32_t, const ObjectInfo&) {
    TRACE_SCOPE("FramedCameraProtocol", "sendObjectInfo");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::sendObject(const void*, std::uint32_t) {
    TRACE_SCOPE("FramedCameraProtocol", "sendObject");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::initiateCapture(std::uint32_t /*storageID*/,
                                           std::uint16_t /*formatCode*/) {
    TRACE_SCOPE("FramedCameraProtocol", "initiateCapture");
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
    return 0;
}

void FramedCameraProtocol::initiateOpenCapture(std::uint32_t, std::uint16_t) {
    TRACE_SCOPE("FramedCameraProtocol", "initiateOpenCapture");
    throw PTP_COMM_NOT_SUPPORTED;
}

void FramedCameraProtocol::reservedOperation() {
    TRACE_SCOPE("FramedCameraProtocol", "reservedOperation");
    throw PTP_COMM_NOT_SUPPORTED;
}
