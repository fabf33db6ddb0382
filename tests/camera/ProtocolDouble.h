// A CameraProtocol double for what the framed protocol cannot carry: file
// names, formats, several storages, device properties and their values. A
// test scripts the camera in a CameraScript shared with every protocol object
// made from it, and reads back each call the camera device model made.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/PtpCamera.h"
#include "protocol/CameraProtocol.h"
#include "protocol/PtpCommErrors.h"

namespace cameratest {

struct WrittenValue {
    std::uint16_t code;
    DevicePropValue value;
    std::uint16_t dataType;
};

struct CameraScript {
    DeviceInfo deviceInfo;
    std::vector<std::uint32_t> storages{1};
    std::map<std::uint32_t, std::vector<std::uint32_t>> handles;    // by storage
    std::map<std::uint32_t, ObjectInfo> objects;                    // by handle
    std::map<std::uint32_t, std::vector<std::uint8_t>> pictures;    // by handle
    std::map<std::uint32_t, std::vector<std::uint8_t>> thumbnails;  // by handle
    std::map<std::uint32_t, StorageInfo> storageInfos;              // by storage
    std::map<std::uint16_t, DevicePropDesc> properties;             // by code
    std::uint32_t numObjects = 0;

    // The call with this number (counted from 1 over every operation of
    // every protocol object) throws failure.
    std::optional<int> failAtCall;
    _PTPCommErrors failure = PTP_COMM_LINK_FAILURE;
    // The call with this number runs out of memory (std::bad_alloc).
    std::optional<int> outOfMemoryAtCall;
    // Runs at each call, after it is recorded: a test's hook into a moment
    // of the camera device's work.
    std::function<void(const std::string& call)> onCall;
    // The factory throws this instead of making a protocol object.
    std::optional<_PTPCommErrors> constructionFailure;
    bool factoryMakesNothing = false;

    // What happened.
    std::vector<std::u16string> portNames;  // one per protocol object made
    std::vector<std::string> calls;         // "getObjectInfo 3", in order
    std::vector<WrittenValue> written;
    // Holds of the camera taken (holdCamera), those alive now, and the
    // calls made while none was.
    std::atomic<int> holds{0};
    std::atomic<int> holdDepth{0};
    std::atomic<int> callsUnheld{0};
    int made = 0;
    int destroyed = 0;

    // A picture of format 0x3801 (unless given) on storage.
    void addObject(std::uint32_t storage, std::uint32_t handle, const std::u16string& fileName,
                   std::uint16_t format = 0x3801, std::uint32_t size = 1000);
    // calls whose text begins with prefix.
    int count(const std::string& prefix) const;
};

// Every protocol object of the script; each call is recorded, then answered.
class ProtocolDouble : public CameraProtocol {
public:
    explicit ProtocolDouble(std::shared_ptr<CameraScript> script);
    ~ProtocolDouble() override;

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
    void sendObjectInfo(std::uint32_t, std::uint32_t, const ObjectInfo&) override;
    void sendObject(const void*, std::uint32_t) override;
    void initiateCapture(std::uint32_t, std::uint16_t) override;
    void formatStore(std::uint32_t, std::uint16_t) override;
    void resetDevice() override;
    void selfTest(std::uint16_t) override;
    void setObjectProtection(std::uint32_t, std::uint16_t) override;
    void powerDown() override;
    void getDevicePropDesc(DevicePropDesc& desc, std::uint16_t propertyCode) override;
    void getDevicePropValue(DevicePropValue& value, std::uint16_t propertyCode,
                            std::uint16_t dataType) override;
    void setDevicePropValue(std::uint16_t propertyCode, DevicePropValue value,
                            std::uint16_t dataType) override;
    void resetDevicePropValue(std::uint16_t) override;
    void terminateOpenCapture(std::uint32_t) override;
    void moveObject(std::uint32_t, std::uint32_t, std::uint32_t) override;
    void copyObject(std::uint32_t, std::uint32_t, std::uint32_t) override;
    std::uint32_t getPartialObject(std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t) override;
    void initiateOpenCapture(std::uint32_t, std::uint16_t) override;
    void reservedOperation() override;
    std::unique_ptr<CameraHold> holdCamera() override;

private:
    // Records the call; throws when the script says this one fails.
    void record(const std::string& call);

    std::shared_ptr<CameraScript> script_;
};

// A factory for PtpCamera whose protocol objects play script.
PtpCamera::ProtocolFactory factoryFor(std::shared_ptr<CameraScript> script);

}  // namespace cameratest
