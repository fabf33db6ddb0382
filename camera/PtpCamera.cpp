// The camera object and its session: creation and destruction, opening the
// camera on its port name, and the start and end of WIA use.
#include "camera/PtpCamera.h"

#include <memory>
#include <new>

#include "camera/EntryFailure.h"
#include "platform/trace/Trace.h"
#include "platform/win32/windows.h"
#include "protocol/PtpCommErrors.h"

namespace {

// Ends a protocol object's session; a failure only ends the session sooner.
void closeQuietly(CameraProtocol& protocol) {
    try {
        protocol.closeSession();
    } catch (...) {
        static_cast<void>(entry::failed("closeSession", "closeSession threw error = "));
    }
}

}  // namespace

PtpCamera::PtpCamera() : PtpCamera(ProtocolFactory(::getCameraInstance)) {}

PtpCamera::PtpCamera(ProtocolFactory factory) : factory_(std::move(factory)) {
    TRACE_SCOPE("PtpCamera", "PtpCamera");
}

PtpCamera::~PtpCamera() {
    TRACE_SCOPE("PtpCamera", "~PtpCamera");
    // A worker handle still held would outlive its owner: close it.
    stopNotificationThread();
    SysFreeString(rootFullItemName_);
    rootFullItemName_ = nullptr;
    if (protocol_ != nullptr) {
        closeQuietly(*protocol_);
        protocol_.reset();
    }
    propertyBuilder_.reset();
    // The tree belongs to the WIA service; only our own reference goes.
    if (rootItem_ != nullptr) {
        rootItem_->Release();
        rootItem_ = nullptr;
    }
}

std::shared_ptr<CameraProtocol> PtpCamera::protocol() const {
    qvthreads::MutexLock guard(mutex_);
    return protocol_;
}

std::shared_ptr<PropertyBuilder> PtpCamera::builder() const {
    qvthreads::MutexLock guard(mutex_);
    return propertyBuilder_;
}

std::int32_t PtpCamera::wiaInitCount() const {
    qvthreads::MutexLock guard(mutex_);
    return wiaInitCount_;
}

bool PtpCamera::cameraConnected() {
    TRACE_SCOPE("PtpCamera", "cameraConnected");
    return true;
}

HRESULT PtpCamera::stiInitialize(IStiUSD* /*device*/, HINSTANCE /*instance*/,
                                 HKEY /*parametersKey*/, LPCWSTR portName) {
    TRACE_SCOPE("PtpCamera", "stiInitialize");
    const WideString name(portName);
    std::shared_ptr<CameraProtocol> previous;
    {
        qvthreads::MutexLock guard(mutex_);
        // Assignment would keep the old name for an empty one.
        std::destroy_at(&portName_);
        std::construct_at(&portName_, name);
        previous = std::move(protocol_);
    }
    // The previous protocol object holds the camera's device handles and its
    // registry reference: they go now, not with this camera object.
    if (previous != nullptr) {
        closeQuietly(*previous);
        previous.reset();
    }
    try {
        std::shared_ptr<CameraProtocol> created = factory_(name);
        if (created == nullptr) {
            TRACE("getCameraInstance made no protocol object");
            return E_FAIL;
        }
        {
            qvthreads::MutexLock guard(mutex_);
            protocol_ = created;
        }
        created->openSession();
    } catch (...) {
        // A camera the driver's table of cameras in use has no room for is
        // busy for the application: it can be used once another is closed.
        return entry::failed("openSession or getCameraInstance", [](_PTPCommErrors error) {
            TRACE("openSession or getCameraInstance threw error = %.4x",
                  static_cast<unsigned>(error));
            return error == PTP_COMM_TABLE_FULL ? WIA_ERROR_BUSY : E_FAIL;
        });
    }
    return S_OK;
}

HRESULT PtpCamera::wiaInitialize(IWiaMiniDrv* miniDriver, BSTR /*deviceId*/,
                                 BSTR rootFullItemName) {
    TRACE_SCOPE("PtpCamera", "wiaInitialize");
    HRESULT result = S_OK;
    bool haveBuilder = false;
    {
        qvthreads::MutexLock guard(mutex_);
        if (miniDriver_ == nullptr) {
            miniDriver_ = miniDriver;
            SysFreeString(rootFullItemName_);
            rootFullItemName_ = SysAllocString(rootFullItemName);
        }
        if (propertyBuilder_ != nullptr) {
            ++wiaInitCount_;
            haveBuilder = true;
        }
    }
    if (!haveBuilder) {
        const std::shared_ptr<CameraProtocol> camera = protocol();
        try {
            if (camera == nullptr) {
                throw PTP_COMM_GENERAL_ERROR;
            }
            auto made = std::make_shared<PropertyBuilder>(*camera);
            qvthreads::MutexLock guard(mutex_);
            if (propertyBuilder_ == nullptr) {
                propertyBuilder_ = std::move(made);
                wiaInitCount_ = 1;
            } else {
                ++wiaInitCount_;  // another thread's builder came first
            }
        } catch (...) {
            result = entry::failed("PropertyBuilder", "PropertyBuilder threw error = ");
        }
    }
    Sleep(kWiaInitializePause);
    return result;
}

HRESULT PtpCamera::drvUnInitializeWia(BYTE* /*context*/) {
    TRACE_SCOPE("PtpCamera", "drvUnInitializeWia");
    std::shared_ptr<PropertyBuilder> released;  // destroyed outside the lock
    qvthreads::MutexLock guard(mutex_);
    --wiaInitCount_;
    if (propertyBuilder_ != nullptr && wiaInitCount_ <= 0) {
        released = std::move(propertyBuilder_);
    }
    return S_OK;
}
