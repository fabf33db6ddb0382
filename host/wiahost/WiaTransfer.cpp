/*
 * Plays the application's side of an imaging transfer. acquire writes format and medium to the
 * item, reads back the size the driver computed for them, and runs the driver against a buffer and
 * a callback that live for that one call. What arrives, either left in the buffer or gathered by
 * the callback from bands, becomes the delivered bytes; the two bitmap formats then go through
 * makeBitmapFile, which pads the rows, while other formats are copied as they are. The property
 * writes have to come before the size is read, and both before the driver call.
 */
#include "host/wiahost/WiaTransfer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace wiahost {

namespace {

constexpr LONG kFileHeaderSize = 14;
constexpr LONG kInfoHeaderSize = 40;
// Data placed past this offset would be a transfer no application expects.
constexpr long long kMostTransferBytes = std::numeric_limits<LONG>::max();

// Reads a little-endian value. The top byte is widened to unsigned before its shift, because a
// byte of 128 or more shifted by 24 would not fit a signed int.
std::uint32_t get32(const BYTE* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void put32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// The application's callback: passes every message to the observer and, in
// a callback transfer, places each band of data at its offset.
class Callback final : public IWiaMiniDrvCallBack {
public:
    Callback(TransferObserver* observer, bool collect) : observer_(observer), collect_(collect) {}
    virtual ~Callback() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IWiaMiniDrvCallBack) {
            *ppvObject = static_cast<IWiaMiniDrvCallBack*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack of one transfer: counted, never deleted.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE MiniDrvCallback(LONG lReason, LONG lStatus, LONG lPercentComplete,
                                              LONG lOffset, LONG lLength,
                                              PMINIDRV_TRANSFER_CONTEXT pTranCtx,
                                              LONG /*lReserved*/) override {
        const TransferMessage message{lReason, lStatus, lPercentComplete, lOffset, lLength};
        const BYTE* data = nullptr;
        if (lReason == IT_MSG_DATA) {
            // The length is known to be non-negative before it is subtracted from the limit, so
            // the test cannot overflow, and offset plus length stays within a LONG. A refused
            // message reaches neither the collected bytes nor the observer.
            if (pTranCtx == nullptr || pTranCtx->pTransferBuffer == nullptr || lLength < 0 ||
                lLength > pTranCtx->lBufferSize || lOffset < 0 ||
                lOffset > kMostTransferBytes - lLength) {
                return E_INVALIDARG;
            }
            data = pTranCtx->pTransferBuffer;
            if (collect_) {
                const std::size_t end = static_cast<std::size_t>(lOffset) + lLength;
                // Grows but never shrinks, so bands may come in any order: 100 bytes at offset 200
                // make the vector 300 long, with zeros in a gap until a later band fills it.
                // Overlapping bands overwrite earlier bytes.
                if (delivered_.size() < end) {
                    delivered_.resize(end);
                }
                std::copy(data, data + lLength, delivered_.begin() + lOffset);
            }
        }
        // The band is already stored when the observer sees it, so a refusal does not take it
        // back. Without an observer each valid message is accepted.
        return observer_ == nullptr ? S_OK : observer_->onMessage(message, data);
    }

    std::vector<BYTE>& delivered() { return delivered_; }

private:
    TransferObserver* observer_;
    bool collect_;
    ULONG references_ = 1;
    std::vector<BYTE> delivered_;
};

// The item's size for the format just chosen, as the driver computed it.
HRESULT itemSize(WiaSession& session, BYTE* item, LONG& size) {
    PROPVARIANT value{};
    const HRESULT hr = session.readProperty(item, WIA_IPA_ITEM_SIZE, &value);
    // A value of another type becomes -1, so a successful read without a usable size still ends as
    // E_FAIL below.
    size = value.vt == VT_I4 ? value.lVal : -1;
    PropVariantClear(&value);
    if (FAILED(hr)) {
        return hr;
    }
    return size < 0 ? E_FAIL : S_OK;
}

}  // namespace

HRESULT acquire(WiaSession& session, BYTE* item, const AcquireOptions& options,
                AcquiredPicture& picture) {
    picture = AcquiredPicture{};
    IWiaMiniDrv* driver = session.miniDriver();
    if (driver == nullptr) {
        return E_FAIL;
    }
    // The application's choice, validated by the driver, which recomputes the
    // item's size for it.
    GUID format = options.format;
    PROPVARIANT values[2] = {};
    values[0].vt = VT_CLSID;
    // Points at the local copy, which has to outlive the write. The array is not cleared
    // afterwards: PropVariantClear would try to free this stack address.
    values[0].puuid = &format;
    values[1].vt = VT_I4;
    values[1].lVal = options.tymed;
    const PROPID ids[] = {WIA_IPA_FORMAT, WIA_IPA_TYMED};
    HRESULT hr = session.writeProperties(item, 2, ids, values);
    if (FAILED(hr)) {
        return hr;
    }
    LONG size = 0;
    hr = itemSize(session, item, size);
    if (FAILED(hr)) {
        return hr;
    }
    const bool byCallback = options.tymed == TYMED_CALLBACK;
    if (byCallback && options.callbackBufferSize <= 0) {
        return E_INVALIDARG;
    }
    // A file transfer's buffer holds the whole item; a callback transfer's
    // holds one band.
    std::vector<BYTE> buffer(static_cast<std::size_t>(
        std::max<LONG>(1, byCallback ? options.callbackBufferSize : size)));
    Callback callback(options.observer, byCallback);
    MINIDRV_TRANSFER_CONTEXT& context = picture.context;
    context.lSize = sizeof context;
    context.guidFormatID = options.format;
    context.tymed = options.tymed;
    context.pBaseBuffer = buffer.data();
    context.pTransferBuffer = buffer.data();
    context.lBufferSize = byCallback ? options.callbackBufferSize : size;
    context.lNumBuffers = 1;
    context.bClassDrvAllocBuf = TRUE;
    context.bTransferDataCB = byCallback ? TRUE : FALSE;
    context.pIWiaMiniDrvCallBack = &callback;
    LONG deviceError = 0;
    hr = driver->drvAcquireItemData(item, 0, &context, &deviceError);
    context.pBaseBuffer = nullptr;  // both end with this call
    context.pTransferBuffer = nullptr;
    context.pIWiaMiniDrvCallBack = nullptr;
    // S_FALSE counts as a stop here although it is not a failure code. The context is kept for the
    // caller, but delivered and file stay empty.
    if (hr != S_OK) {
        return hr;  // a failure, or the application said stop
    }
    if (byCallback) {
        picture.delivered = std::move(callback.delivered());
    } else {
        // The driver's lItemSize says how much of the buffer counts, held between 0 and the
        // buffer's size: 1200 reported for a buffer of 1000 gives 1000 bytes.
        const std::size_t used = std::min<std::size_t>(
            buffer.size(), static_cast<std::size_t>(std::max<LONG>(0, context.lItemSize)));
        picture.delivered.assign(buffer.begin(), buffer.begin() + static_cast<long>(used));
    }
    if (options.format == WiaImgFmt_BMP || options.format == WiaImgFmt_MEMORYBMP) {
        if (!makeBitmapFile(picture.delivered, context.lHeaderSize, picture.file)) {
            return E_FAIL;
        }
    } else {
        picture.file = picture.delivered;
    }
    return hr;
}

bool makeBitmapFile(const std::vector<BYTE>& delivered, LONG headerSize, std::vector<BYTE>& file) {
    file.clear();
    if ((headerSize != kInfoHeaderSize && headerSize != kFileHeaderSize + kInfoHeaderSize) ||
        delivered.size() < static_cast<std::size_t>(headerSize)) {
        return false;
    }
    // The information header is the last 40 bytes of either form: it starts at 14 in a 54-byte
    // header and at 0 in a 40-byte one.
    const BYTE* info = delivered.data() + (headerSize - kInfoHeaderSize);
    const auto width = static_cast<std::int32_t>(get32(info + 4));
    const auto height = static_cast<std::int32_t>(get32(info + 8));
    const unsigned bitCount = info[14] | info[15] << 8;
    if (get32(info) != kInfoHeaderSize || bitCount != 24 || width <= 0 || height == 0 ||
        height == std::numeric_limits<std::int32_t>::min()) {
        return false;
    }
    const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 3;
    // Rounds up to a multiple of four: 5 pixels make 15 bytes, padded to 16, while 4 pixels make
    // 12 and stay 12.
    const std::uint64_t padded = (rowBytes + 3) & ~std::uint64_t{3};
    const std::uint64_t imageBytes = padded * rows;
    constexpr std::uint64_t kHeaders = kFileHeaderSize + kInfoHeaderSize;
    // With 31-bit width and height both products fit in 64 bits. Bytes beyond the last row are
    // ignored; the second test keeps the file size within its 32-bit header field.
    if (rowBytes * rows > delivered.size() - headerSize ||
        imageBytes > std::numeric_limits<std::uint32_t>::max() - kHeaders) {
        return false;
    }
    // The zero fill supplies the padding bytes and the reserved fields of the file header, which
    // nothing below writes.
    file.assign(static_cast<std::size_t>(kHeaders + imageBytes), 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(&file[2], static_cast<std::uint32_t>(kHeaders + imageBytes));
    put32(&file[10], static_cast<std::uint32_t>(kHeaders));
    std::memcpy(&file[kFileHeaderSize], info, kInfoHeaderSize);
    // Replaces the copied image size with the padded one: two rows of 5 pixels give 32 here and a
    // file of 86 bytes.
    put32(&file[kFileHeaderSize + 20], static_cast<std::uint32_t>(imageBytes));
    const BYTE* source = delivered.data() + headerSize;
    // Rows keep their order, since the height was copied with its sign.
    for (std::uint64_t row = 0; row < rows; ++row) {
        std::memcpy(&file[kHeaders + row * padded], source + row * rowBytes, rowBytes);
    }
    return true;
}

bool writeFile(const std::string& path, const std::vector<BYTE>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    // The file is closed even after a short write, and a failed close counts too, because buffered
    // bytes may reach the disk only then. A failure can leave a partial file behind.
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && whole;
}

}  // namespace wiahost
