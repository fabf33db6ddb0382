/*
 * Owns the single camera behind the driver and hands calls on to it. create() fills the slot from
 * createCamera() and release() empties it, both under mutex_. Each forwarding operation takes its
 * own share of the camera from current() and gives it to forward(), which calls the camera or
 * returns the fallback. The lock is free again before the camera is called, so a slow camera call
 * holds up neither release() nor another operation. Until create() has succeeded, the operations
 * have no camera to reach.
 */
#include "front/CameraHolder.h"

#include <new>

#include "front/CameraFactory.h"
#include "platform/trace/Trace.h"

namespace {

// Result is deduced from whenEmpty alone, and the camera's answer is converted to it. The
// reference binds to the temporary that current() returns; that temporary lives until the caller's
// full expression ends, so the share outlasts the call.
template <class Result, class Call>
Result forward(const std::shared_ptr<AbstractCamera>& camera, Result whenEmpty, Call call) {
    return camera == nullptr ? whenEmpty : call(*camera);
}

}  // namespace

CameraHolder::~CameraHolder() {
    TRACE_SCOPE("CameraHolder", "~CameraHolder");
    release();
}

// The copy is a second share: with one call running the count is 2, a release() in the middle
// brings it to 1, and the end of the call brings it to 0 and destroys the camera.
std::shared_ptr<AbstractCamera> CameraHolder::current() const {
    qvthreads::MutexLock guard(mutex_);
    return camera_;
}

void CameraHolder::create() {
    TRACE_SCOPE("CameraHolder", "create");
    // Held across createCamera() too, so two threads calling create() at once get one camera: the
    // second waits, then finds camera_ set and returns.
    qvthreads::MutexLock guard(mutex_);
    if (camera_ != nullptr) {
        return;
    }
    AbstractCamera* camera = createCamera();
    if (camera == nullptr) {
        return;
    }
    try {
        camera_.reset(camera);
    } catch (const std::bad_alloc&) {
        // reset() has already destroyed the camera; the holder stays empty.
    }
}

void CameraHolder::release() {
    TRACE_SCOPE("CameraHolder", "release");
    // Declared outside the inner block so that it outlives the guard. After the swap camera_ is
    // empty, and a repeated release() just swaps two empty pointers.
    std::shared_ptr<AbstractCamera> released;
    {
        qvthreads::MutexLock guard(mutex_);
        released.swap(camera_);
    }
    // Destroyed here, outside the lock, unless a call still uses it.
}

bool CameraHolder::cameraConnected() {
    TRACE_SCOPE("CameraHolder", "cameraConnected");
    return forward(current(), false, [](AbstractCamera& c) { return c.cameraConnected(); });
}

IWiaDrvItem* CameraHolder::buildImageTree(BYTE* context, LONG* deviceError) {
    TRACE_SCOPE("CameraHolder", "buildImageTree");
    // The cast gives Result its pointer type; a bare nullptr would be deduced as std::nullptr_t,
    // to which the camera's pointer cannot convert. Without a camera deviceError is left
    // unwritten.
    return forward(current(), static_cast<IWiaDrvItem*>(nullptr),
                   [&](AbstractCamera& c) { return c.buildImageTree(context, deviceError); });
}

HRESULT CameraHolder::stiInitialize(IStiUSD* device, HINSTANCE instance, HKEY parametersKey,
                                    LPCWSTR portName) {
    TRACE_SCOPE("CameraHolder", "stiInitialize");
    // The lambda may capture by reference because forward() runs it before returning, while the
    // parameters still exist.
    return forward(current(), E_FAIL, [&](AbstractCamera& c) {
        return c.stiInitialize(device, instance, parametersKey, portName);
    });
}

HRESULT CameraHolder::wiaInitialize(IWiaMiniDrv* miniDriver, BSTR deviceId, BSTR rootFullItemName) {
    TRACE_SCOPE("CameraHolder", "wiaInitialize");
    return forward(current(), E_FAIL, [&](AbstractCamera& c) {
        return c.wiaInitialize(miniDriver, deviceId, rootFullItemName);
    });
}

// The handle is not stored here: without a camera it is dropped, and create() passes none to a new
// camera.
HRESULT CameraHolder::setNotificationHandle(HANDLE event) {
    TRACE_SCOPE("CameraHolder", "setNotificationHandle");
    return forward(current(), E_FAIL,
                   [&](AbstractCamera& c) { return c.setNotificationHandle(event); });
}

HRESULT CameraHolder::deleteItem(BYTE* context) {
    TRACE_SCOPE("CameraHolder", "deleteItem");
    return forward(current(), E_FAIL, [&](AbstractCamera& c) { return c.deleteItem(context); });
}

HRESULT CameraHolder::initDeviceProperties(BYTE* context) {
    TRACE_SCOPE("CameraHolder", "initDeviceProperties");
    return forward(current(), E_FAIL,
                   [&](AbstractCamera& c) { return c.initDeviceProperties(context); });
}

HRESULT CameraHolder::initImageInformation(BYTE* context) {
    TRACE_SCOPE("CameraHolder", "initImageInformation");
    return forward(current(), E_FAIL,
                   [&](AbstractCamera& c) { return c.initImageInformation(context); });
}

HRESULT CameraHolder::deviceCommand(BYTE* context, LONG flags, const GUID* command,
                                    IWiaDrvItem** newItem, LONG* deviceError) {
    TRACE_SCOPE("CameraHolder", "deviceCommand");
    return forward(current(), E_FAIL, [&](AbstractCamera& c) {
        return c.deviceCommand(context, flags, command, newItem, deviceError);
    });
}

HRESULT CameraHolder::getImage(BYTE* context, BYTE** data, LONG* size,
                               MINIDRV_TRANSFER_CONTEXT* transfer) {
    TRACE_SCOPE("CameraHolder", "getImage");
    return forward(current(), E_FAIL,
                   [&](AbstractCamera& c) { return c.getImage(context, data, size, transfer); });
}

// The list comes before the count here, the reverse of drvGetCapabilities() in the device object.
HRESULT CameraHolder::getCapabilities(LONG flags, WIA_DEV_CAP_DRV** capabilities, LONG* count) {
    TRACE_SCOPE("CameraHolder", "getCapabilities");
    return forward(current(), E_FAIL, [&](AbstractCamera& c) {
        return c.getCapabilities(flags, capabilities, count);
    });
}

HRESULT CameraHolder::updateItemSize(BYTE* context) {
    TRACE_SCOPE("CameraHolder", "updateItemSize");
    return forward(current(), E_FAIL, [&](AbstractCamera& c) { return c.updateItemSize(context); });
}

HRESULT CameraHolder::writeItemProperties(BYTE* context, PROPSPEC property) {
    TRACE_SCOPE("CameraHolder", "writeItemProperties");
    return forward(current(), E_FAIL,
                   [&](AbstractCamera& c) { return c.writeItemProperties(context, property); });
}

HRESULT CameraHolder::readItemProperties(BYTE* context, LONG flags, ULONG count,
                                         const PROPSPEC* properties) {
    TRACE_SCOPE("CameraHolder", "readItemProperties");
    return forward(current(), E_FAIL, [&](AbstractCamera& c) {
        return c.readItemProperties(context, flags, count, properties);
    });
}

HRESULT CameraHolder::freeDrvItemContext(BYTE* specContext) {
    TRACE_SCOPE("CameraHolder", "freeDrvItemContext");
    return forward(current(), E_FAIL,
                   [&](AbstractCamera& c) { return c.freeDrvItemContext(specContext); });
}

// Leaves camera_ in place; giving up the holder's share is left to release().
HRESULT CameraHolder::drvUnInitializeWia(BYTE* context) {
    TRACE_SCOPE("CameraHolder", "drvUnInitializeWia");
    return forward(current(), E_FAIL,
                   [&](AbstractCamera& c) { return c.drvUnInitializeWia(context); });
}
