/*
 * Plays the application's side of a transfer for the converter's tests. A test calls transfer()
 * first, which sizes the buffer and points the context at it, and may then call serviceHeader() to
 * put a bitmap header into that buffer and the matching sizes into the context. Each message that
 * comes back is recorded, and data is also placed by its offset into one stream, to be compared
 * with the expected picture.
 */
#include "tests/imaging/ConverterFixture.h"

#include <cstring>

namespace imagingtest {

namespace {

// Stores the lowest byte first, whatever the host's own order: 54 becomes the bytes 54, 0, 0, 0.
void put32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

}  // namespace

HRESULT RecordingCallback::MiniDrvCallback(LONG reason, LONG status, LONG percent, LONG offset,
                                           LONG length, PMINIDRV_TRANSFER_CONTEXT transfer,
                                           LONG reservedArgument) {
    Message message{reason, status, percent, offset, length, {}};
    if (reason == IT_MSG_DATA && transfer != nullptr && length > 0) {
        EXPECT_LE(length, transfer->lBufferSize) << "a message longer than the buffer";
        message.data.assign(transfer->pTransferBuffer, transfer->pTransferBuffer + length);
        // The stream only grows: a header sent again at offset 0 overwrites the old one and leaves
        // the rows behind it.
        if (stream.size() < static_cast<size_t>(offset) + length) {
            stream.resize(static_cast<size_t>(offset) + length);
        }
        std::memcpy(stream.data() + offset, message.data.data(), message.data.size());
    }
    contexts.push_back(transfer);
    reserved.push_back(reservedArgument);
    messages.push_back(message);
    // The message is stored before the answer is asked for, so a message that gets a failure code
    // is still on record.
    return answer ? answer(messages.back()) : S_OK;
}

std::vector<Message> RecordingCallback::data() const {
    std::vector<Message> found;
    for (const Message& message : messages) {
        if (message.reason == IT_MSG_DATA) {
            found.push_back(message);
        }
    }
    return found;
}

MINIDRV_TRANSFER_CONTEXT& ConverterTest::transfer(const GUID& format, LONG bufferSize,
                                                  bool withCallback, LONG tymed) {
    buffer_.assign(static_cast<size_t>(bufferSize), 0xEE);
    transfer_ = MINIDRV_TRANSFER_CONTEXT{};
    transfer_.lSize = sizeof transfer_;
    transfer_.guidFormatID = format;
    transfer_.tymed = tymed;
    transfer_.pTransferBuffer = buffer_.data();
    transfer_.lBufferSize = bufferSize;
    transfer_.pIWiaMiniDrvCallBack = withCallback ? &callback_ : nullptr;
    return transfer_;
}

void ConverterTest::serviceHeader(bool fileHeader, LONG width, LONG height) {
    const LONG header = fileHeader ? 54 : 40;
    // A negative height marks a top-down bitmap. The header keeps the sign while the sizes use the
    // count: 8 x -6 gives 6 lines and 8 * 3 * 6 = 144 image bytes.
    const LONG lines = height < 0 ? -height : height;
    const LONG image = width * 3 * lines;
    BYTE* info = buffer_.data() + (fileHeader ? 14 : 0);
    std::memset(buffer_.data(), 0, static_cast<size_t>(header));
    if (fileHeader) {
        buffer_[0] = 'B';
        buffer_[1] = 'M';
        put32(&buffer_[2], static_cast<std::uint32_t>(header + image));
        put32(&buffer_[10], 54);
    }
    put32(info, 40);
    put32(info + 4, static_cast<std::uint32_t>(width));
    put32(info + 8, static_cast<std::uint32_t>(height));
    info[12] = 1;
    info[14] = 24;
    put32(info + 20, static_cast<std::uint32_t>(image));
    transfer_.lHeaderSize = header;
    transfer_.lWidthInPixels = width;
    transfer_.lLines = lines;
    transfer_.lDepth = 24;
    transfer_.cbWidthInBytes = width * 3;
    transfer_.lImageSize = image;
    transfer_.lItemSize = header + image;
}

}  // namespace imagingtest
