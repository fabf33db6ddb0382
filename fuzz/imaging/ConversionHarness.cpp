/*
 * Turns one fuzz input into a picture transfer, runs a converter on it and checks what comes back.
 * The first bytes of the input choose the settings and the rest is the picture. From them convert
 * builds a buffer, a matching header and a transfer context, then calls one of the two ImageFormat
 * members that Loaders points to. In a callback transfer, Application checks the messages as they
 * arrive; in a file transfer, convert inspects the buffer afterwards. A broken rule ends in fail,
 * whose abort makes the input count as a crash.
 */
#include "fuzz/imaging/ConversionHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/TransferResults.h"

namespace fuzzimaging {

namespace {

[[noreturn]] void fail(const char* what, long value) {
    std::fprintf(stderr, "picture conversion: %s (%ld)\n", what, value);
    std::abort();
}

// One flag byte, two bytes each for width and lines, and three for the buffer size: 1 + 2 + 2 + 3
// = 8.
constexpr std::size_t kSettings = 8;
constexpr HRESULT kRefusal = S_FALSE;

// Writes little-endian on any host and at any alignment, which the fields at offsets 2 and 10
// need: 54 becomes 36 00 00 00 in hex.
void put32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// The top byte is widened to unsigned before the shift, so a set high bit does not overflow int.
// Negative heights survive: FE FF FF FF reads as -2.
std::int32_t get32(const BYTE* at) {
    return static_cast<std::int32_t>(at[0] | at[1] << 8 | at[2] << 16 |
                                     static_cast<std::uint32_t>(at[3]) << 24);
}

// The application: checks every message against the buffer and reads what
// each data message hands over; refuses the n-th data message if told to.
class Application final : public IWiaMiniDrvCallBack {
public:
    explicit Application(int refuseAt) : refuseAt_(refuseAt) {}
    virtual ~Application() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on convert's stack, so the count is fixed and Release never deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE MiniDrvCallback(LONG reason, LONG, LONG percent, LONG offset,
                                              LONG length, PMINIDRV_TRANSFER_CONTEXT transfer,
                                              LONG) override {
        if (percent < 0 || percent > 100) {
            fail("progress outside 0..100", percent);
        }
        if (reason != IT_MSG_DATA) {
            return S_OK;
        }
        // The length is held against lBufferSize as the transfer states it at the time of the
        // message. The offset is tested only for its sign.
        if (transfer == nullptr || length < 0 || offset < 0 || length > transfer->lBufferSize) {
            fail("data message outside the buffer", length);
        }
        if (length > 0) {
            // Copying touches each byte handed over, so a memory checker can notice a bad range.
            // An empty message leaves the pointer alone.
            sink_.assign(transfer->pTransferBuffer, transfer->pTransferBuffer + length);
        }
        // Counting starts at 1, so a refuseAt_ of 0 never refuses. With 3, the first two data
        // messages get S_OK, the third kRefusal and later ones S_OK again.
        return ++dataMessages_ == refuseAt_ ? kRefusal : S_OK;
    }

private:
    int refuseAt_;
    int dataMessages_ = 0;
    std::vector<BYTE> sink_;
};

// A result outside this list aborts the run, so a new error code in a converter has to be added
// here too.
bool documented(HRESULT hr) {
    return hr == S_OK || hr == kRefusal || hr == E_FAIL || hr == E_INVALIDARG || hr == E_NOTIMPL ||
           hr == imaging::kBufferOverflow || hr == imaging::kInvalidPicture ||
           hr == imaging::kUnsupportedPicture;
}

}  // namespace

void convert(const std::uint8_t* data, std::size_t size, const Loaders& loaders) {
    if (size < kSettings) {
        return;
    }
    // Bits 0 to 3 choose the kind of transfer and header, and the upper four bits the data message
    // to refuse. 0x39 means a callback transfer with a 54-byte header that refuses the third data
    // message.
    const std::uint8_t flags = data[0];
    const bool byCallback = (flags & 1) != 0;
    const bool ownFormat = (flags & 2) != 0;
    const bool memoryBitmap = (flags & 4) != 0;
    const LONG header = (flags & 8) != 0 ? 54 : 40;
    const LONG width = (data[1] | data[2] << 8) % 2049;
    const LONG lines = (data[3] | data[4] << 8) % 2049;
    // At most 2048 * 3 * 2048 = 12582912, which fits a LONG. The buffer size is drawn separately,
    // up to 256 KiB, so the image is often larger than the buffer.
    const LONG image = width * 3 * lines;
    LONG bufferSize = (data[5] | data[6] << 8 | data[7] << 16) % (256 * 1024 + 1);
    const BYTE* picture = data + kSettings;
    const LONG pictureSize = static_cast<LONG>(size - kSettings);

    // The service's header sits at the start of a file transfer's buffer.
    if (!byCallback && !ownFormat) {
        // Without this the header would not be written below, and the final check would read its
        // fields from beyond a short buffer.
        bufferSize = std::max(bufferSize, header);
    }
    std::vector<BYTE> buffer(static_cast<std::size_t>(bufferSize), 0xEE);
    if (bufferSize >= header) {
        // The 40-byte info header follows a 14-byte file header when there is one (14 + 40 = 54),
        // and otherwise starts the buffer.
        BYTE* info = buffer.data() + (header == 54 ? 14 : 0);
        std::memset(buffer.data(), 0, static_cast<std::size_t>(header));
        if (header == 54) {
            buffer[0] = 'B';
            buffer[1] = 'M';
            put32(&buffer[2], static_cast<std::uint32_t>(header + image));
            put32(&buffer[10], 54);
        }
        put32(info, 40);
        put32(info + 4, static_cast<std::uint32_t>(width));
        // A negative height marks rows stored top-down. The closing check takes the absolute
        // value, so it accepts either order.
        put32(info + 8, static_cast<std::uint32_t>(byCallback ? -lines : lines));
        info[12] = 1;
        info[14] = 24;
        put32(info + 20, static_cast<std::uint32_t>(image));
    }

    Application application(flags >> 4);
    MINIDRV_TRANSFER_CONTEXT transfer{};
    transfer.lSize = sizeof transfer;
    // The own format wins over the bitmap flag, and a memory bitmap is used only by callback; a
    // file transfer with that flag still gets BMP.
    transfer.guidFormatID = ownFormat                    ? loaders.ownFormat
                            : memoryBitmap && byCallback ? WiaImgFmt_MEMORYBMP
                                                         : WiaImgFmt_BMP;
    transfer.tymed = byCallback ? TYMED_CALLBACK : TYMED_FILE;
    transfer.pTransferBuffer = buffer.data();
    transfer.lBufferSize = bufferSize;
    transfer.pIWiaMiniDrvCallBack = &application;
    transfer.bTransferDataCB = byCallback;
    // A callback transfer's header has not gone out yet: the converter sends it.
    transfer.cbOffset = byCallback ? 0 : header;
    transfer.lHeaderSize = header;
    transfer.lWidthInPixels = width;
    transfer.lLines = lines;
    transfer.lDepth = 24;
    transfer.cbWidthInBytes = width * 3;
    transfer.lImageSize = image;
    transfer.lItemSize = header + image;

    ImageFormat converter;
    const HRESULT hr = byCallback
                           ? (converter.*loaders.callback)(picture, pictureSize, &transfer, {})
                           : (converter.*loaders.file)(picture, pictureSize, &transfer);
    if (!documented(hr)) {
        fail("undocumented result", hr);
    }
    // A callback transfer was already checked message by message, and after a failure or refusal
    // the buffer has no promised content.
    if (hr != S_OK || byCallback) {
        return;
    }
    if (ownFormat) {
        // The size test comes first so that memcmp stays inside the buffer. An empty picture skips
        // the comparison, as an empty vector's data() may be null.
        if (pictureSize > bufferSize ||
            (pictureSize > 0 && std::memcmp(buffer.data(), picture, pictureSize) != 0)) {
            fail("picture not passed through unchanged", pictureSize);
        }
        return;
    }
    // A bitmap in the buffer: rows of width × 3 bytes behind the header, as
    // the transfer and the header say.
    const long long rows = static_cast<long long>(transfer.lWidthInPixels) * 3 * transfer.lLines;
    const BYTE* info = buffer.data() + (header == 54 ? 14 : 0);
    // Uses the values the converter left in the transfer, not the ones set above, so it may change
    // the dimensions if all places agree. For 10 pixels by 4 lines, lImageSize must be 120, and
    // with cbOffset at 54 the buffer must hold at least 174 bytes.
    if (transfer.lImageSize != rows || transfer.cbOffset + rows > bufferSize ||
        get32(info + 4) != transfer.lWidthInPixels ||
        std::abs(get32(info + 8)) != transfer.lLines) {
        fail("bitmap not described by its transfer", transfer.lImageSize);
    }
}

}  // namespace fuzzimaging
