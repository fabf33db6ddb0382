/*
 * Answers the driver's camera requests from a script held in memory and logs them there, so tests
 * can set what the camera says and check what it was asked. A request goes through record() first,
 * which may throw in place of an answer; only afterwards is data copied from the script. The
 * script is shared by the test, the factory, the doubles and their holds, so its log and counters
 * can still be read once the driver has let its double go.
 */
#include "tests/camera/ProtocolDouble.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace cameratest {

// Lists the object and fills in its record, but leaves numObjects and the picture's bytes to the
// test. Adding a handle twice lists it twice over a single record.
void CameraScript::addObject(std::uint32_t storage, std::uint32_t handle,
                             const std::u16string& fileName, std::uint16_t format,
                             std::uint32_t size) {
    handles[storage].push_back(handle);
    ObjectInfo& info = objects[handle];
    info.storageID = storage;
    info.format = format;
    info.objectCompressedSize = size;
    // The old name is ended before the new one is built in its place; otherwise whatever it owned
    // would never be released.
    std::destroy_at(&info.filename);
    std::construct_at(&info.filename, fileName.c_str());
}

// Counts the logged calls that begin with the prefix; rfind from position 0 can match only at the
// start. "getObject" also counts "getObjectInfo 2" and "getObjectHandles ...", while "getObject "
// with its space counts picture fetches alone.
int CameraScript::count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Paired with the count in the destructor: made and destroyed are equal when no double is left
// alive.
ProtocolDouble::ProtocolDouble(std::shared_ptr<CameraScript> script) : script_(std::move(script)) {
    ++script_->made;
}

ProtocolDouble::~ProtocolDouble() {
    ++script_->destroyed;
}

namespace {

// Counts itself in the script while it lives; it keeps nobody out.
class CountedHold : public CameraHold {
public:
    // holds only grows and tells how many were taken; holdDepth tells how many are alive now. Two
    // nested holds give 2 and 2, and after the inner one ends 2 and 1.
    explicit CountedHold(std::shared_ptr<CameraScript> script) : script_(std::move(script)) {
        ++script_->holds;
        ++script_->holdDepth;
    }
    ~CountedHold() override { --script_->holdDepth; }

private:
    // Owned jointly, so a hold may outlive the double that gave it and still count itself out.
    std::shared_ptr<CameraScript> script_;
};

}  // namespace

std::unique_ptr<CameraHold> ProtocolDouble::holdCamera() {
    return std::make_unique<CountedHold>(script_);
}

// The call is logged before anything can throw, so a failed request appears in the log too.
void ProtocolDouble::record(const std::string& call) {
    script_->calls.push_back(call);
    if (script_->holdDepth == 0) {
        ++script_->callsUnheld;
    }
    // The hook runs before the failure checks and before the caller reads its answer, so it can
    // change the script for this very call.
    if (script_->onCall) {
        script_->onCall(call);
    }
    // Calls are numbered from 1 over the whole log, and this call is already in it. With 10 calls
    // logged, failAtCall = 11 fails the next one; call 12 goes through again, as only the exact
    // number matches.
    if (script_->failAtCall && static_cast<int>(script_->calls.size()) == *script_->failAtCall) {
        throw script_->failure;
    }
    // If both settings name the same call, the scripted failure above is thrown and this one is
    // not reached.
    if (script_->outOfMemoryAtCall &&
        static_cast<int>(script_->calls.size()) == *script_->outOfMemoryAtCall) {
        throw std::bad_alloc();
    }
}

void ProtocolDouble::getDeviceInfo(DeviceInfo& info) {
    record("getDeviceInfo");
    info = script_->deviceInfo;
}

void ProtocolDouble::openSession() {
    record("openSession");
}

void ProtocolDouble::closeSession() {
    record("closeSession");
}

void ProtocolDouble::getStorageIDs(std::vector<std::uint32_t>& storageIDs) {
    record("getStorageIDs");
    storageIDs = script_->storages;
}

void ProtocolDouble::getStorageInfo(StorageInfo& info, std::uint32_t storageID) {
    record("getStorageInfo " + std::to_string(storageID));
    info = script_->storageInfos[storageID];
}

void ProtocolDouble::getObjectHandles(std::vector<std::uint32_t>& handles, std::uint32_t storageID,
                                      std::uint16_t formatCode, std::uint32_t parent) {
    record("getObjectHandles " + std::to_string(storageID) + " " + std::to_string(formatCode) +
           " " + std::to_string(parent));
    // Format and parent are logged but do not filter the list. A storage without objects gives an
    // empty one.
    handles = script_->handles[storageID];
}

void ProtocolDouble::getObjectInfo(ObjectInfo& info, std::uint32_t handle) {
    record("getObjectInfo " + std::to_string(handle));
    // Looked up with find because indexing would insert an empty record and make an unknown handle
    // look like a real object.
    const auto found = script_->objects.find(handle);
    if (found == script_->objects.end()) {
        throw PTP_COMM_INVALID_OBJECT_HANDLE;
    }
    info = found->second;
}

std::uint32_t ProtocolDouble::getNumObjects(std::uint32_t storageID, std::uint16_t formatCode,
                                            std::uint32_t parent) {
    record("getNumObjects " + std::to_string(storageID) + " " + std::to_string(formatCode) + " " +
           std::to_string(parent));
    // The same number whatever storage, format or parent is asked for. It is not worked out from
    // the handle lists, so a test can let the two disagree.
    return script_->numObjects;
}

void ProtocolDouble::getThumb(std::uint32_t handle, void* destination, std::uint32_t length) {
    record("getThumb " + std::to_string(handle));
    const std::vector<std::uint8_t>& bytes = script_->thumbnails[handle];
    // Copies the shorter of the two lengths; the rest of the destination stays as it was.
    std::memcpy(destination, bytes.data(), std::min<std::size_t>(length, bytes.size()));
}

void ProtocolDouble::getObject(std::uint32_t handle, void* destination, std::uint32_t length,
                               ProgressSink* sink) {
    record("getObject " + std::to_string(handle));
    const std::vector<std::uint8_t>& bytes = script_->pictures[handle];
    // A script with fewer bytes than asked for gives a short copy and no error: for a length of
    // 5000 and 1000 scripted bytes, only the first 1000 are written.
    const std::size_t count = std::min<std::size_t>(length, bytes.size());
    if (count > 0) {  // an empty picture may come with a null destination
        std::memcpy(destination, bytes.data(), count);
    }
    // One report, after all bytes are copied, so progress in steps cannot be seen with this
    // double.
    if (sink != nullptr) {
        sink->reportProgress(100);
    }
}

// The deletion is only logged. The object stays in the handle lists, the records and numObjects
// until the test changes the script.
void ProtocolDouble::deleteObject(std::uint32_t handle, std::uint16_t formatCode) {
    record("deleteObject " + std::to_string(handle) + " " + std::to_string(formatCode));
}

// Like the other requests that end in this code, it is logged first, and a failure scripted for
// that call is thrown instead of the refusal.
void ProtocolDouble::sendObjectInfo(std::uint32_t, std::uint32_t, const ObjectInfo&) {
    record("sendObjectInfo");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::sendObject(const void*, std::uint32_t) {
    record("sendObject");
    throw PTP_COMM_NOT_SUPPORTED;
}

// Succeeds without adding an object to the script.
void ProtocolDouble::initiateCapture(std::uint32_t, std::uint16_t) {
    record("initiateCapture");
}

void ProtocolDouble::formatStore(std::uint32_t, std::uint16_t) {
    record("formatStore");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::resetDevice() {
    record("resetDevice");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::selfTest(std::uint16_t) {
    record("selfTest");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::setObjectProtection(std::uint32_t, std::uint16_t) {
    record("setObjectProtection");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::powerDown() {
    record("powerDown");
}

void ProtocolDouble::getDevicePropDesc(DevicePropDesc& desc, std::uint16_t propertyCode) {
    record("getDevicePropDesc " + std::to_string(propertyCode));
    desc = script_->properties[propertyCode];
}

void ProtocolDouble::getDevicePropValue(DevicePropValue& value, std::uint16_t propertyCode,
                                        std::uint16_t) {
    record("getDevicePropValue " + std::to_string(propertyCode));
    // Taken from the same scripted description that getDevicePropDesc returns whole, so the two
    // answers agree.
    value = script_->properties[propertyCode].currentValue;
}

void ProtocolDouble::setDevicePropValue(std::uint16_t propertyCode, DevicePropValue value,
                                        std::uint16_t dataType) {
    record("setDevicePropValue " + std::to_string(propertyCode));
    // Writes are kept in a list of their own and do not change the scripted property: reading it
    // back still gives the old value.
    script_->written.push_back({propertyCode, value, dataType});
}

void ProtocolDouble::resetDevicePropValue(std::uint16_t) {
    record("resetDevicePropValue");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::terminateOpenCapture(std::uint32_t) {
    record("terminateOpenCapture");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::moveObject(std::uint32_t, std::uint32_t, std::uint32_t) {
    record("moveObject");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::copyObject(std::uint32_t, std::uint32_t, std::uint32_t) {
    record("copyObject");
    throw PTP_COMM_NOT_SUPPORTED;
}

std::uint32_t ProtocolDouble::getPartialObject(std::uint32_t, std::uint32_t, std::uint32_t,
                                               std::uint32_t) {
    record("getPartialObject");
    return 0;
}

void ProtocolDouble::initiateOpenCapture(std::uint32_t, std::uint16_t) {
    record("initiateOpenCapture");
    throw PTP_COMM_NOT_SUPPORTED;
}

void ProtocolDouble::reservedOperation() {
    record("reservedOperation");
    throw PTP_COMM_NOT_SUPPORTED;
}

// The function holds the script by shared pointer, so each protocol object it makes answers from
// the same script and adds to the same log.
PtpCamera::ProtocolFactory factoryFor(std::shared_ptr<CameraScript> script) {
    return [script](const WideString& portName) -> std::unique_ptr<CameraProtocol> {
        // Noted before either failure below, so attempts that yield no protocol object leave their
        // port name as well.
        script->portNames.emplace_back(portName.text(), portName.length());
        if (script->constructionFailure) {
            throw *script->constructionFailure;
        }
        // A second way to fail, with a null result instead of an exception; the exception wins if
        // both are set. In neither case is a double constructed, so the count of those made stays
        // as it was.
        if (script->factoryMakesNothing) {
            return nullptr;
        }
        return std::make_unique<ProtocolDouble>(script);
    };
}

}  // namespace cameratest
