// CameraProtocol over the camera's framed command set: a few operations are
// camera commands, some are answered from constants, the rest unsupported.
// Every exchange holds the camera's lock, so threads and processes never
// interleave on the wire.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/CameraProtocol.h"
#include "protocol/FrameLink.h"
#include "protocol/KernelHandle.h"
#include "protocol/ObjectRecord.h"
#include "protocol/StatusRecord.h"

class FramedCameraProtocol : public CameraProtocol {
public:
    static constexpr std::uint8_t CMD_OPEN = 0xCE;
    static constexpr std::uint8_t CMD_STATUS = 0xC1;
    static constexpr std::uint8_t CMD_COUNT = 0xC6;
    static constexpr std::uint8_t CMD_OBJECT_INFO = 0xC5;
    static constexpr std::uint8_t CMD_DELETE = 0xB1;
    static constexpr std::uint8_t CMD_THUMBNAIL = 0xB3;
    static constexpr std::uint8_t CMD_PICTURE = 0xB4;
    // Travels after the count command's argument, least significant byte first.
    static constexpr std::uint32_t kCountConstant = 0x00000001;
    // Handles go out as 16 bits: a larger count cannot be listed.
    static constexpr std::uint32_t kMaxHandles = 0xFFFF;

    // Registers portName (or, for an empty one, takes the camera registered
    // last) and opens the link. Throws _PTPCommErrors; a failed open undoes
    // the registration.
    explicit FramedCameraProtocol(const WideString& portName);
    // Unregisters, then closes the link.
    ~FramedCameraProtocol() override;
    FramedCameraProtocol(const FramedCameraProtocol&) = delete;
    FramedCameraProtocol& operator=(const FramedCameraProtocol&) = delete;

    void getDeviceInfo(DeviceInfo& info) override;
    void openSession() override;
    void closeSession() override;
    void getStorageIDs(std::vector<std::uint32_t>& storageIDs) override;
    void getStorageInfo(StorageInfo& info, std::uint32_t storageID) override;
    void getObjectHandles(std::vector<std::uint32_t>& handles, std::uint32_t storageID,
                          std::uint16_t formatCode, std::uint32_t parent) override;
    void getObjectInfo(ObjectInfo& info, std::uint32_t handle) override;
    std::uint32_t getNumObjects(std::uint32_t storageID, std::uint16_t formatCode,
                                std::uint32_t parent) override;
    void getThumb(std::uint32_t handle, void* destination, std::uint32_t length) override;
    void getObject(std::uint32_t handle, void* destination, std::uint32_t length,
                   ProgressSink* sink) override;
    void deleteObject(std::uint32_t handle, std::uint16_t formatCode) override;
    void sendObjectInfo(std::uint32_t storageID, std::uint32_t parent,
                        const ObjectInfo& info) override;
    void sendObject(const void* data, std::uint32_t size) override;
    void initiateCapture(std::uint32_t storageID, std::uint16_t formatCode) override;
    void formatStore(std::uint32_t storageID, std::uint16_t filesystemFormat) override;
    void resetDevice() override;
    void selfTest(std::uint16_t testType) override;
    void setObjectProtection(std::uint32_t handle, std::uint16_t status) override;
    void powerDown() override;
    void getDevicePropDesc(DevicePropDesc& desc, std::uint16_t propertyCode) override;
    void getDevicePropValue(DevicePropValue& value, std::uint16_t propertyCode,
                            std::uint16_t dataType) override;
    void setDevicePropValue(std::uint16_t propertyCode, DevicePropValue value,
                            std::uint16_t dataType) override;
    void resetDevicePropValue(std::uint16_t propertyCode) override;
    void terminateOpenCapture(std::uint32_t transactionID) override;
    void moveObject(std::uint32_t handle, std::uint32_t storageID, std::uint32_t parent) override;
    void copyObject(std::uint32_t handle, std::uint32_t storageID, std::uint32_t parent) override;
    std::uint32_t getPartialObject(std::uint32_t handle, std::uint32_t offset,
                                   std::uint32_t maxBytes, std::uint32_t reserved) override;
    void initiateOpenCapture(std::uint32_t storageID, std::uint16_t formatCode) override;
    void reservedOperation() override;
    std::unique_ptr<CameraHold> holdCamera() override;

    // The decoded reply of the latest status command.
    const StatusRecord& statusRecord() const { return status_; }

private:
    // Runs one operation's exchanges under the camera lock. The link is
    // brought in step first (FrameLink::resync) when an earlier failure left
    // it out of step or the lock was taken over from a thread that died
    // holding it; after a failure it is settled before the lock goes, and a
    // device found gone while settling turns the failure into 8.
    template <class Operation>
    auto talk(Operation operation) -> decltype(operation());
    // Starts a command's payload in the link's buffer.
    PacketBuffer& beginCommand();
    // Sends the command built in the buffer and reads its reply.
    void exchange(std::uint8_t command);
    // Object-information exchange for handle, decoded.
    ObjectRecord queryObject(std::uint32_t handle);
    // Count command, decoded.
    std::uint32_t queryCount();
    // Reads size bytes of bulk data, min(length, size) of them straight
    // into destination.
    void receiveBulk(std::uint32_t size, void* destination, std::uint32_t length,
                     ProgressSink* sink);

    WideString portName_;
    bool registered_ = false;
    // Keeps the camera's mutex alive, so that a holder that dies is told to
    // this object's next lock (CameraLock::keepAlive).
    KernelHandle mutexKept_;
    // Whether an exchange has begun since the link opened: before, the wire
    // may hold what another process left (see openSession).
    bool wireKnown_ = false;
    // Whether the current operation began with FrameLink::resync, whose
    // probe is the open command.
    bool resynced_ = false;
    std::unique_ptr<FrameLink> link_;
    StatusRecord status_;
};
