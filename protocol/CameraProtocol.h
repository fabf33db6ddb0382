// The camera as the camera device model sees it: operations shaped after the
// picture transfer protocol's. Slots 1 to 5 and 11 to 28 stand where the
// protocol's operation 0x1000 + slot would; 6 to 10 are the object
// operations. The slot order is fixed.
//
// Contract of every slot (FramedCameraProtocol is the implementation):
// - Callers: PtpCamera's entry points, from any thread of the services; one
//   protocol object may be used by several threads at once. Each operation
//   that reaches the camera holds the camera's named lock (CameraLock) for
//   its whole exchange, so operations of every thread and process run one
//   after another on the wire; the rest touch no shared state.
// - Blocking: an operation first waits without a time limit for the camera
//   lock (another thread's or process's operation, or a hold, may keep it),
//   then for its exchange: every read gives up after the transfer timeout
//   (3 s without a byte), and bulk data slower than FrameLink::kMinimumRate
//   fails; a picture's transfer lasts as long as its bytes take.
// - Failures are thrown as _PTPCommErrors; std::bad_alloc passes out when
//   memory runs out. Which value means what:
//     PTP_COMM_GENERAL_ERROR          no registry record or lock for the port
//     PTP_COMM_INVALID_HANDLE         the device went away (its handle is stale)
//     PTP_COMM_IO_FAILED              a read, write or wait of the transport failed
//     PTP_COMM_LINK_FAILURE           the camera's answer broke the framed link
//     PTP_COMM_NO_MEMORY              no buffer for a reply or the bulk data
//     PTP_COMM_TRANSACTION_CANCELLED  the progress sink stopped the transfer
//     PTP_COMM_NOT_SUPPORTED          the camera has no such operation
//     PTP_COMM_OBJECT_WRITE_PROTECTED deleteObject of a protected picture
//   A failed exchange leaves the link settled for the next operation.
// - Out-values: a dataset (DeviceInfo, StorageInfo, ObjectInfo, the handle
//   and storage lists) is written only once its exchange succeeded, so on a
//   failure it holds what it held before; a destination buffer
//   (getThumb, getObject) may hold part of the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/CameraHold.h"
#include "protocol/DeviceInfo.h"
#include "protocol/DevicePropDesc.h"
#include "protocol/DevicePropValue.h"
#include "protocol/ObjectInfo.h"
#include "protocol/ProgressSink.h"
#include "protocol/StorageInfo.h"
#include "protocol/WideString.h"

class CameraProtocol {
public:
    // Slots 1 to 10 and 11: the operations the camera answers. getDeviceInfo
    // refreshes the camera's status; openSession sends the open command;
    // closeSession sends nothing and never fails. getStorageIDs names the one
    // storage (1); getStorageInfo, getDevicePropDesc and getDevicePropValue
    // answer from constants under the lock; getObjectHandles lists 1 to the
    // picture count (PTP_COMM_LINK_FAILURE above 0xFFFF); getThumb and
    // getObject write at most length bytes, and getObject fails
    // (PTP_COMM_LINK_FAILURE) when the camera announces another size than
    // length. Slots 12 to 29 are not supported (PTP_COMM_NOT_SUPPORTED)
    // except initiateCapture and powerDown (take the lock, send nothing),
    // setDevicePropValue (nothing) and getPartialObject (0).
    virtual ~CameraProtocol() = default;                                          // 0
    virtual void getDeviceInfo(DeviceInfo& info) = 0;                             // 1
    virtual void openSession() = 0;                                               // 2
    virtual void closeSession() = 0;                                              // 3
    virtual void getStorageIDs(std::vector<std::uint32_t>& storageIDs) = 0;       // 4
    virtual void getStorageInfo(StorageInfo& info, std::uint32_t storageID) = 0;  // 5
    virtual void getObjectHandles(std::vector<std::uint32_t>& handles, std::uint32_t storageID,
                                  std::uint16_t formatCode, std::uint32_t parent) = 0;  // 6
    virtual void getObjectInfo(ObjectInfo& info, std::uint32_t handle) = 0;             // 7
    virtual std::uint32_t getNumObjects(std::uint32_t storageID, std::uint16_t formatCode,
                                        std::uint32_t parent) = 0;  // 8
    virtual void getThumb(std::uint32_t handle, void* destination,
                          std::uint32_t length) = 0;  // 9
    virtual void getObject(std::uint32_t handle, void* destination, std::uint32_t length,
                           ProgressSink* sink) = 0;                                 // 10
    virtual void deleteObject(std::uint32_t handle, std::uint16_t formatCode) = 0;  // 11
    virtual void sendObjectInfo(std::uint32_t storageID, std::uint32_t parent,
                                const ObjectInfo& info) = 0;                                // 12
    virtual void sendObject(const void* data, std::uint32_t size) = 0;                      // 13
    virtual void initiateCapture(std::uint32_t storageID, std::uint16_t formatCode) = 0;    // 14
    virtual void formatStore(std::uint32_t storageID, std::uint16_t filesystemFormat) = 0;  // 15
    virtual void resetDevice() = 0;                                                         // 16
    virtual void selfTest(std::uint16_t testType) = 0;                                      // 17
    virtual void setObjectProtection(std::uint32_t handle, std::uint16_t status) = 0;       // 18
    virtual void powerDown() = 0;                                                           // 19
    virtual void getDevicePropDesc(DevicePropDesc& desc, std::uint16_t propertyCode) = 0;   // 20
    virtual void getDevicePropValue(DevicePropValue& value, std::uint16_t propertyCode,
                                    std::uint16_t dataType) = 0;  // 21
    virtual void setDevicePropValue(std::uint16_t propertyCode, DevicePropValue value,
                                    std::uint16_t dataType) = 0;         // 22
    virtual void resetDevicePropValue(std::uint16_t propertyCode) = 0;   // 23
    virtual void terminateOpenCapture(std::uint32_t transactionID) = 0;  // 24
    virtual void moveObject(std::uint32_t handle, std::uint32_t storageID,
                            std::uint32_t parent) = 0;  // 25
    virtual void copyObject(std::uint32_t handle, std::uint32_t storageID,
                            std::uint32_t parent) = 0;  // 26
    virtual std::uint32_t getPartialObject(std::uint32_t handle, std::uint32_t offset,
                                           std::uint32_t maxBytes,
                                           std::uint32_t reserved) = 0;  // 27
    virtual void initiateOpenCapture(std::uint32_t storageID,
                                     std::uint16_t formatCode) = 0;  // 28
    virtual void reservedOperation() = 0;                            // 29
    // Keeps the camera for the calling thread until the hold is destroyed,
    // so that a check and the transfer or deletion it guards see the same
    // pictures: the calling thread's operations still run (the lock is
    // recursive), every other thread and process waits. Waits without a time
    // limit for the lock; throws PTP_COMM_GENERAL_ERROR as an operation
    // would. A protocol without a camera lock holds nothing.
    virtual std::unique_ptr<CameraHold> holdCamera() {  // 30
        return std::make_unique<CameraHold>();
    }
};

// A new protocol object for the camera on portName (an empty name: the
// camera registered last), or none when it cannot be allocated. Errors of
// the construction are thrown: PTP_COMM_GENERAL_ERROR (registry),
// PTP_COMM_OPEN_FAILED (the device cannot be opened).
std::unique_ptr<CameraProtocol> getCameraInstance(const WideString& portName);
