#include "imaging/JpegRows.h"

#include "imaging/TransferResults.h"
#include "platform/trace/Trace.h"

namespace imaging {

namespace {

// libjpeg's own memory beyond twice the rows (a progressive picture holds
// 2 bytes per sample for the whole picture before its first row).
constexpr long long kWorkingSlack = 64LL << 20;

// The most scans of a picture decoded: as for thumbnails, each scan is a
// pass over the whole picture, and no camera writes more than a few dozen.
constexpr int kMaxScans = 100;

}  // namespace

HRESULT JpegRows::open(const BYTE* picture, std::size_t size) {
    JpegDecoder& decoder = decoder_.emplace(picture, size);
    decoder.limitScans(kMaxScans);
    if (!decoder.readHeader()) {
        return kInvalidPicture;
    }
    if (!decoder.colourSupported()) {
        TRACE("JPEG colours are neither grey nor RGB");
        return kUnsupportedPicture;
    }
    return decoder.computeOutputSize() ? S_OK : kInvalidPicture;
}

HRESULT JpegRows::start() {
    const auto rows = static_cast<long long>(decoder_->rowBytes()) * decoder_->height();
    decoder_->limitWorkingMemory(static_cast<long>(2 * rows + kWorkingSlack));
    return decoder_->start() ? S_OK : kInvalidPicture;
}

std::size_t JpegRows::read(BYTE* const* targets, std::size_t count) {
    JSAMPROW rows[kMostRowsPerRead];
    for (std::size_t i = 0; i < count; ++i) {
        rows[i] = targets[i];
    }
    return decoder_->readRows(rows, static_cast<JDIMENSION>(count));
}

}  // namespace imaging
