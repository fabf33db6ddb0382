// Picture transfers as an application asks the imaging service for them:
// the application picks a format and a medium on the item, the service sizes
// a buffer, calls the driver's drvAcquireItemData and hands the application
// the result as a file (a file transfer) or as the messages of its callback
// (a callback transfer: a bitmap header, bands of data, status messages).
//
// Bitmaps come from the driver as rows of width × 3 bytes with no padding;
// the file made of them here is a BMP file that any reader accepts: a file
// header, the information header, and rows padded to four bytes, in the row
// order the header's height gives (positive: bottom-up, negative: top-down).
#pragma once

#include <string>
#include <vector>

#include "host/wiahost/WiaSession.h"
#include "platform/wia/Wia.h"

namespace wiahost {

// One message of the driver to the application's callback.
struct TransferMessage {
    LONG reason = 0;  // IT_MSG_DATA or IT_MSG_STATUS
    LONG status = 0;  // IT_STATUS_TRANSFER_FROM_DEVICE, IT_STATUS_TRANSFER_TO_CLIENT, ...
    LONG percent = 0;
    LONG offset = 0;  // data: where the bytes go in the whole transfer
    LONG length = 0;  // data: how many bytes
};

// Sees every message of a transfer, as the application's callback does.
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // data holds the message's bytes (IT_MSG_DATA), else it is null. The
    // answer goes back to the driver: anything but S_OK refuses.
    virtual HRESULT onMessage(const TransferMessage& message, const BYTE* data) = 0;
};

struct AcquireOptions {
    GUID format = WiaImgFmt_BMP;  // WiaImgFmt_BMP, WiaImgFmt_MEMORYBMP, JPEG, TIFF, ...
    LONG tymed = TYMED_FILE;      // TYMED_FILE or TYMED_CALLBACK
    LONG callbackBufferSize = 65536;
    TransferObserver* observer = nullptr;
};

struct AcquiredPicture {
    // What the driver delivered: the file transfer's buffer up to the item
    // size, or the callback's data placed at their offsets.
    std::vector<BYTE> delivered;
    // The picture as a file: a passed-through picture as delivered, a bitmap
    // as a BMP file with padded rows.
    std::vector<BYTE> file;
    MINIDRV_TRANSFER_CONTEXT context{};  // as the driver left it
};

// Sets the item's format and medium, then transfers the picture. The result
// is the first failure of the property writes, or the driver's; the picture
// is made only when the driver returned S_OK.
HRESULT acquire(WiaSession& session, BYTE* item, const AcquireOptions& options,
                AcquiredPicture& picture);

// The BMP file of a bitmap delivered as a header (54 bytes with a file
// header, 40 without) and unpadded 24-bit rows. False when the header is not
// one or the rows are short.
bool makeBitmapFile(const std::vector<BYTE>& delivered, LONG headerSize, std::vector<BYTE>& file);

// Writes bytes to path; false when the file cannot be written whole.
bool writeFile(const std::string& path, const std::vector<BYTE>& bytes);

}  // namespace wiahost
