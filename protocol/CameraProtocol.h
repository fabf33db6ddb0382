// The camera as the camera device model sees it: operations shaped after the
// picture transfer protocol's. Slots 1 to 5 and 11 to 28 stand where the
// protocol's operation 0x1000 + slot would; 6 to 10 are the object
// operations. The slot order is fixed. Failures are thrown as _PTPCommErrors.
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
    // pictures. A protocol without a camera lock holds nothing.
    virtual std::unique_ptr<CameraHold> holdCamera() {  // 30
        return std::make_unique<CameraHold>();
    }
};

// A new protocol object for the camera on portName (an empty name: the
// camera registered last), or none when it cannot be allocated. Errors of
// the construction are thrown.
std::unique_ptr<CameraProtocol> getCameraInstance(const WideString& portName);
