// Picture retrieval: a whole picture from the camera into memory, as the
// camera stores it, with progress reported to the WIA application.
#include <new>

#include "camera/PtpCamera.h"
#include "camera/TransferProgressSink.h"
#include "platform/trace/Trace.h"
#include "platform/win32/memory.h"
#include "protocol/ObjectInfo.h"
#include "protocol/PtpCommErrors.h"

namespace {

// A picture block that goes back to the heap unless handed over.
class PictureBuffer {
public:
    explicit PictureBuffer(std::uint32_t size)
        : block_(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size))) {}
    ~PictureBuffer() {
        if (block_ != nullptr) {
            LocalFree(block_);
        }
    }
    PictureBuffer(const PictureBuffer&) = delete;
    PictureBuffer& operator=(const PictureBuffer&) = delete;

    BYTE* get() const { return block_; }
    BYTE* release() {
        BYTE* block = block_;
        block_ = nullptr;
        return block;
    }

private:
    BYTE* block_;
};

// The picture size is handed out as a LONG.
constexpr std::uint32_t kLargestPicture = 0x7FFFFFFF;

}  // namespace

HRESULT PtpCamera::getImage(BYTE* context, BYTE** data, LONG* size,
                            MINIDRV_TRANSFER_CONTEXT* transfer) {
    TRACE_SCOPE("PtpCamera", "getImage");
    if (data == nullptr || size == nullptr) {
        return E_POINTER;
    }
    try {
        const ItemContext* itemContext = getItemContext(context);
        const std::uint32_t handle = itemContext->objectHandle;
        const std::shared_ptr<CameraProtocol> camera = protocol();
        if (camera == nullptr) {
            return E_FAIL;
        }
        ObjectInfo info;
        camera->getObjectInfo(info, handle);
        if (info.objectCompressedSize > kLargestPicture) {
            TRACE("picture of %u bytes is too large", info.objectCompressedSize);
            return E_FAIL;
        }
        *size = static_cast<LONG>(info.objectCompressedSize);
        PictureBuffer picture(info.objectCompressedSize);
        if (picture.get() == nullptr) {
            TRACE("no memory for a picture of %u bytes", info.objectCompressedSize);
            return E_FAIL;
        }
        TransferProgressSink progress(transfer);
        camera->getObject(handle, picture.get(), info.objectCompressedSize, &progress);
        *data = picture.release();
    } catch (_PTPCommErrors error) {
        TRACE("getImage threw error = %.4x", error);
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        TRACE("getImage threw error = out of memory");
        return E_FAIL;
    }
    return S_OK;
}
